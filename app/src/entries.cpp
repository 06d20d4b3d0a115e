/*
 * Stores logbook entries as rows that point into shared groups and one buffer of file names, and
 * reads them back as whole entries. `push_back` splits each id into a prefix and a sequence
 * number, and each path into a folder and a name. The shared part goes to one of the latest
 * groups, or to a new one. The names are appended to `names_`. `view` and `operator[]` rebuild the
 * id and paths from those pieces. `LineWriter` builds each plain group's JSON around the entry's
 * own parts once, and falls back to `append_line` for any text that is not UTF-8.
 */
#include "app/src/entries.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <utility>

#include "rules/unicode.h"

namespace drawlyne {

// The shared part of an entry being added, as views.
struct UndoEntries::Shared {
  std::string_view id_prefix;
  int64_t ts;
  std::string_view rule, kind;
  std::string_view from_folder, to_folder;
  bool has_from_folder, has_to_folder;
  bool undone, redone, purged;
  std::string_view run, why;

  // Every shared field must match, flags included, so an entry never joins a group whose text or
  // flags differ from its own.
  bool operator==(const Group& g) const {
    return ts == g.ts && undone == g.undone && redone == g.redone && purged == g.purged &&
           has_from_folder == g.has_from_folder && has_to_folder == g.has_to_folder && id_prefix == g.id_prefix &&
           from_folder == g.from_folder && to_folder == g.to_folder && rule == g.rule && kind == g.kind &&
           run == g.run && why == g.why;
  }
};

namespace {

// A path split before its last "/": the folder's text and the name.
struct Split {
  std::string_view folder, name;
  bool has_folder;
};

// "a/b" gives folder "a" and name "b"; "/x" gives folder "" with `has_folder` set; "x" has no
// folder. `join` puts each of these back together exactly.
Split split_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path, false};
  return {path.substr(0, slash), path.substr(slash + 1), true};
}

// An id "<prefix><number>" whose number is written the one way `to_chars`
// writes it keeps the number apart; any other id is kept whole.
std::pair<std::string_view, uint64_t> split_id(std::string_view id, uint64_t no_seq) {
  // For example, "170-42" keeps prefix "170-" and number 42. "170-042", "170-" and a number equal
  // to `no_seq` or too large for 64 bits stay whole, because writing the number back would not
  // give the same text.
  const size_t dash = id.rfind('-');
  if (dash == std::string_view::npos) return {id, no_seq};
  const std::string_view digits = id.substr(dash + 1);
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return {id, no_seq};
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == no_seq) return {id, no_seq};
  return {id.substr(0, dash + 1), n};
}

void join(std::string& out, bool has_folder, std::string_view folder, std::string_view name) {
  out.clear();
  if (has_folder) {
    out.append(folder);
    out += '/';
  }
  out.append(name);
}

// Row offsets and sizes are 32-bit, so a list whose names pass 4 GiB throws rather than wrapping.
uint32_t narrow(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("logbook entries past 4 GiB of names");
  return static_cast<uint32_t>(n);
}

}  // namespace

UndoEntries::UndoEntries(std::initializer_list<UndoEntry> entries) {
  for (const UndoEntry& e : entries) push_back(e);
}

UndoEntries::UndoEntries(const std::vector<UndoEntry>& entries) {
  for (const UndoEntry& e : entries) push_back(e);
}

UndoEntryView UndoEntries::view(size_t i, Texts& texts) const {
  const Row& r = rows_[i];
  const Group& g = groups_[r.group];
  UndoEntryView v;
  // Ids kept whole have `kNoSeq` and their full text in `id_prefix`.
  if (r.seq == kNoSeq) {
    v.id = g.id_prefix;
  } else {
    texts.id = g.id_prefix;
    // 24 bytes hold the 20 digits of the largest 64-bit number.
    char digits[24];
    texts.id.append(digits, std::to_chars(digits, digits + sizeof digits, r.seq).ptr);
    v.id = texts.id;
  }
  const std::string_view names(names_);
  join(texts.from, g.has_from_folder, g.from_folder, names.substr(r.from_at, r.from_size));
  join(texts.to, g.has_to_folder, g.to_folder, names.substr(r.to_at, r.to_size));
  v.ts = g.ts;
  v.rule = g.rule;
  v.kind = g.kind;
  v.from = texts.from;
  v.to = texts.to;
  v.undone = g.undone;
  v.redone = g.redone;
  v.purged = g.purged;
  v.run = g.run;
  v.why = g.why;
  return v;
}

UndoEntry UndoEntries::operator[](size_t i) const {
  Texts texts;
  // The entry is copied out before `texts`, which its views point into, goes away.
  return view(i, texts).entry();
}

uint32_t UndoEntries::group_of(const Shared& wanted) {
  const size_t recent = std::min(groups_.size(), kRecentGroups);
  // Only the last `kRecentGroups` groups are searched, newest first. An entry matching an older
  // group gets a new one, which costs memory but never changes what is read back.
  for (size_t k = groups_.size(); k > groups_.size() - recent; --k) {
    if (wanted == groups_[k - 1]) return narrow(k - 1);
  }
  Group g;
  g.id_prefix = wanted.id_prefix;
  g.ts = wanted.ts;
  g.rule = wanted.rule;
  g.kind = wanted.kind;
  g.from_folder = wanted.from_folder;
  g.to_folder = wanted.to_folder;
  g.has_from_folder = wanted.has_from_folder;
  g.has_to_folder = wanted.has_to_folder;
  g.undone = wanted.undone;
  g.redone = wanted.redone;
  g.purged = wanted.purged;
  g.run = wanted.run;
  g.why = wanted.why;
  groups_.push_back(std::move(g));
  return narrow(groups_.size() - 1);
}

uint32_t UndoEntries::add_name(std::string_view name) {
  const uint32_t at = narrow(names_.size());
  // The end of the new name is checked before the append, so `from_at + from_size` always fits in
  // 32 bits.
  narrow(names_.size() + name.size());
  names_.append(name);
  return at;
}

void UndoEntries::push_back(const UndoEntryView& e) {
  const auto [id_prefix, seq] = split_id(e.id, kNoSeq);
  const Split from = split_path(e.from), to = split_path(e.to);
  const Shared shared{id_prefix, e.ts,     e.rule,   e.kind,   from.folder, to.folder, from.has_folder,
                      to.has_folder, e.undone, e.redone, e.purged, e.run,       e.why};
  Row r;
  r.seq = seq;
  r.group = group_of(shared);
  r.from_at = add_name(from.name);
  r.from_size = narrow(from.name.size());
  // Most files keep their name: it is kept once.
  r.to_at = to.name == from.name ? r.from_at : add_name(to.name);
  r.to_size = narrow(to.name.size());
  rows_.push_back(r);
}

void UndoEntries::reserve(size_t entries, size_t name_bytes) {
  // The counts are added to what is held, not taken as totals.
  rows_.reserve(rows_.size() + entries);
  names_.reserve(names_.size() + name_bytes);
}

void UndoEntries::append(UndoEntries other) {
  // An empty list with no groups takes the other whole, offsets unchanged.
  if (empty() && groups_.empty()) {
    *this = std::move(other);
    return;
  }
  const uint32_t group_base = narrow(groups_.size()), name_base = narrow(names_.size());
  // The size check comes before anything is added, so a throw leaves this list as it was.
  narrow(names_.size() + other.names_.size());
  groups_.insert(groups_.end(), std::make_move_iterator(other.groups_.begin()),
                 std::make_move_iterator(other.groups_.end()));
  names_.append(other.names_);
  rows_.reserve(rows_.size() + other.rows_.size());
  // Each row is copied and shifted by this list's group and name counts, so it points at the other
  // list's data now lying after ours.
  for (Row r : other.rows_) {
    r.group += group_base;
    r.from_at += name_base;
    r.to_at += name_base;
    rows_.push_back(r);
  }
}

void UndoEntries::set_run(std::string_view run) {
  // Changing a group changes every entry in it, and every group gets the same run, so all entries
  // end up with `run`.
  for (Group& g : groups_) g.run = run;
}

void UndoEntries::append_line(size_t i, std::string& out, Texts& texts) const {
  view(i, texts).append_json(out);
  out += '\n';
}

// A group's line around the entry's own parts: `head`, the id's number,
// `after_id`, the file's name, `between`, the target's name, `tail`. Escaping
// is the same character by character, so the escaped parts put together are
// the escaped whole. `plain` is false where a text of the group is not UTF-8:
// such lines take the general writer.
struct UndoEntries::LineWriter::Parts {
  bool made = false;
  bool plain = false;
  std::string head, after_id, between, tail;
};

UndoEntries::LineWriter::LineWriter(const UndoEntries& list) : list_(list), parts_(list.groups_.size()) {}

UndoEntries::LineWriter::~LineWriter() = default;

const UndoEntries::LineWriter::Parts& UndoEntries::LineWriter::parts_of(uint32_t group) {
  // `made` is set even when the group turns out not plain, so its texts are checked for UTF-8 only
  // once.
  Parts& p = parts_[group];
  if (p.made) return p;
  p.made = true;
  const Group& g = list_.groups_[group];
  for (const std::string* s : {&g.id_prefix, &g.rule, &g.kind, &g.from_folder, &g.to_folder, &g.run, &g.why}) {
    if (!unicode::is_valid_utf8(*s)) return p;
  }
  p.plain = true;
  // The layout, such as `{"id":"170-` … `","ts":5,"rule":"…","kind":"…","from":"dir/`, must give
  // the same bytes as `append_line`. The same holds for the parts below: the flags are always
  // written, and "run" and "why" only when not empty.
  p.head = "{\"id\":\"";
  append_json_chars(p.head, g.id_prefix);
  p.after_id = "\",\"ts\":";
  char digits[24];
  p.after_id.append(digits, std::to_chars(digits, digits + sizeof digits, g.ts).ptr);
  p.after_id += ",\"rule\":\"";
  append_json_chars(p.after_id, g.rule);
  p.after_id += "\",\"kind\":\"";
  append_json_chars(p.after_id, g.kind);
  p.after_id += "\",\"from\":\"";
  if (g.has_from_folder) {
    append_json_chars(p.after_id, g.from_folder);
    p.after_id += '/';
  }
  p.between = "\",\"to\":\"";
  if (g.has_to_folder) {
    append_json_chars(p.between, g.to_folder);
    p.between += '/';
  }
  p.tail = "\"";
  p.tail += g.undone ? ",\"undone\":true" : ",\"undone\":false";
  p.tail += g.redone ? ",\"redone\":true" : ",\"redone\":false";
  p.tail += g.purged ? ",\"purged\":true" : ",\"purged\":false";
  if (!g.run.empty()) {
    p.tail += ",\"run\":\"";
    append_json_chars(p.tail, g.run);
    p.tail += '"';
  }
  if (!g.why.empty()) {
    p.tail += ",\"why\":\"";
    append_json_chars(p.tail, g.why);
    p.tail += '"';
  }
  p.tail += "}\n";
  return p;
}

void UndoEntries::LineWriter::append(size_t i, std::string& out) {
  const Row& r = list_.rows_[i];
  const Parts& p = parts_of(r.group);
  const std::string_view names(list_.names_);
  const std::string_view from = names.substr(r.from_at, r.from_size), to = names.substr(r.to_at, r.to_size);
  // Any non-UTF-8 text, in the group or in either name, sends the whole line through
  // `append_line`, using the writer's own `texts_`.
  if (!p.plain || !unicode::is_valid_utf8(from) || !unicode::is_valid_utf8(to)) {
    list_.append_line(i, out, texts_);
    return;
  }
  out += p.head;
  // An id kept whole is already complete in `head`.
  if (r.seq != kNoSeq) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, r.seq).ptr);
  }
  out += p.after_id;
  append_json_chars(out, from);
  out += p.between;
  append_json_chars(out, to);
  out += p.tail;
}

std::vector<UndoEntry> UndoEntries::to_vector() const {
  std::vector<UndoEntry> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Entries are compared one by one as whole values, so lists that group the same entries
// differently are still equal.
bool UndoEntries::operator==(const UndoEntries& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

}  // namespace drawlyne
