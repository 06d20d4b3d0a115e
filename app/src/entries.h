#pragma once
// The logbook entries of a pass, held compactly.
//
// A pass over a large folder may move a hundred thousand files, and its
// entries live until the logbook has them and the pass is announced. Most of
// an entry is what its neighbours have too: the rule, the kind, the run, the
// folder a file came from and the one it went to, the run seconds of its id.
// That part is kept once for each group of entries that share it; an entry
// itself keeps its id's sequence number and its file names, a few dozen
// bytes beyond the names. Entries read back are whole `UndoEntry` values,
// exactly as they were added.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/model.h"

namespace drawlyne {

class UndoEntries {
 public:
  UndoEntries() = default;
  UndoEntries(std::initializer_list<UndoEntry> entries);
  UndoEntries(const std::vector<UndoEntry>& entries);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  /// A copy of the entry at `i`.
  UndoEntry operator[](size_t i) const;
  UndoEntry front() const { return (*this)[0]; }
  UndoEntry back() const { return (*this)[size() - 1]; }

  /// Texts that the views of one entry point into.
  struct Texts {
    std::string id, from, to;
  };
  /// The entry at `i` as views into the list and `texts`; valid until either changes.
  UndoEntryView view(size_t i, Texts& texts) const;

  void push_back(const UndoEntry& e) { push_back(UndoEntryView(e)); }
  void push_back(const UndoEntryView& e);
  /// Makes room for `entries` more entries whose file names take `name_bytes`.
  void reserve(size_t entries, size_t name_bytes);
  /// Adds the other's entries after these, in order.
  void append(UndoEntries other);
  /// Sets `run` of every entry.
  void set_run(std::string_view run);

  /// Appends the entry's logbook line to `out`: `UndoEntry::serialize` and a line feed.
  void append_line(size_t i, std::string& out, Texts& texts) const;

  /// Writes the logbook lines of the list's entries, the parts that a group
  /// of entries shares put together once. Valid while the list is unchanged.
  class LineWriter {
   public:
    explicit LineWriter(const UndoEntries& list);
    ~LineWriter();
    /// Appends entry i's line: `UndoEntry::serialize` and a line feed.
    void append(size_t i, std::string& out);

   private:
    struct Parts;
    const Parts& parts_of(uint32_t group);

    const UndoEntries& list_;
    std::vector<Parts> parts_;  // by group, made when first needed
    Texts texts_;
  };

  std::vector<UndoEntry> to_vector() const;
  bool operator==(const UndoEntries& other) const;

  /// Yields copies of the entries, in order.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = UndoEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = UndoEntry;

    const_iterator() = default;
    const_iterator(const UndoEntries* list, size_t at) : list_(list), at_(at) {}
    UndoEntry operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const UndoEntries* list_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // What a group of entries shares. A path is its folder's text, then "/",
  // then the entry's own name; `has_*_folder` tells "/x" (folder "") from a
  // path without any "/".
  struct Group {
    std::string id_prefix;  // the whole id when the entry keeps no sequence number
    int64_t ts = 0;
    std::string rule, kind;
    std::string from_folder, to_folder;
    bool has_from_folder = false, has_to_folder = false;
    bool undone = false, redone = false, purged = false;
    std::string run, why;
  };
  // One entry: its group, its id's number and where its names lie in `names_`.
  struct Row {
    uint64_t seq;
    uint32_t group;
    uint32_t from_at, from_size;
    uint32_t to_at, to_size;
  };
  static constexpr uint64_t kNoSeq = UINT64_MAX;
  // How many of the latest groups a new entry is compared with: entries come
  // in runs of one rule, folder and destination, a few of them interleaved.
  static constexpr size_t kRecentGroups = 8;

  struct Shared;
  uint32_t group_of(const Shared& wanted);
  uint32_t add_name(std::string_view name);

  std::vector<Group> groups_;
  std::vector<Row> rows_;
  std::string names_;
};

}  // namespace drawlyne
