#include "app/src/entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/jsonio.h"

namespace drawlyne {
namespace {

UndoEntry entry(std::string id, std::string from, std::string to) {
  UndoEntry e;
  e.id = std::move(id);
  e.ts = 1'700'000'000;
  e.rule = "Tidy";
  e.kind = "moved";
  e.from = std::move(from);
  e.to = std::move(to);
  return e;
}

// Entries of every shape the list splits apart: ids with and without a
// number it can keep, paths with and without folders, names kept or changed,
// texts that need escapes or are not UTF-8, and every flag.
std::vector<UndoEntry> table() {
  std::vector<UndoEntry> out = {
      entry("1700000000-5", "/home/u/Downloads/a.pdf", "/home/u/Documents/a.pdf"),
      entry("1700000000-6", "/home/u/Downloads/b.pdf", "/home/u/Documents/b (1).pdf"),
      entry("1700000000-0", "/a.txt", "/x/a.txt"),
      entry("1", "a.txt", "b.txt"),
      entry("x-01", "/dir/", "/dir/"),
      entry("x-", "", ""),
      entry("-", "/", "//"),
      entry("-7", "/q\"uote\\d/n\nl\x01", "/tab\t/ctl\x1F"),
      entry("1-18446744073709551615", "/f", "/t"),  // the largest number is kept whole
      entry("1-18446744073709551616", "/f", "/t"),  // past 64 bits
      entry("1-2-3", "/caf\xC3\xA9/\xF0\x9F\x93\x84", "/\xE2\x80\x8F/x"),
      entry("1700000000-9", "/bad\xFF/name\xC3", "/bad/\xFE"),
  };
  out[1].why = "Invoice";
  out[2].run = "1700000000-0";
  out[3].undone = true;
  out[4].redone = true;
  out[5].purged = true;
  out[5].ts = INT64_MIN;
  out[6].ts = -1;
  out[7].kind = "staged";
  out[7].rule = "R\u00e8gle \"1\"";
  return out;
}

TEST(UndoEntries, GivesBackEveryEntryExactlyAsAdded) {
  const std::vector<UndoEntry> entries = table();
  UndoEntries list;
  for (const UndoEntry& e : entries) list.push_back(e);
  ASSERT_EQ(list.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list[i], entries[i]) << i;
  EXPECT_EQ(list.to_vector(), entries);
  size_t i = 0;
  for (const UndoEntry& e : list) EXPECT_EQ(e, entries[i++]);
  EXPECT_EQ(i, entries.size());
  EXPECT_EQ(list.front(), entries.front());
  EXPECT_EQ(list.back(), entries.back());
  EXPECT_EQ(UndoEntries(entries), list);
  EXPECT_TRUE(UndoEntries().empty());
}

// The logbook is written from the list: each line must be the one form the
// general writer gives, and the strict reader must read it back as it was
// (an entry with bytes that are not UTF-8 reads back with them replaced).
TEST(UndoEntries, LinesAreTheWritersAndReadBack) {
  const std::vector<UndoEntry> entries = table();
  const UndoEntries list(entries);
  UndoEntries::Texts texts;
  UndoEntries::LineWriter writer(list);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string line = "kept:";
    list.append_line(i, line, texts);
    EXPECT_EQ(line, "kept:" + jsonio::compact(entries[i].to_json()) + "\n") << i;
    EXPECT_EQ(line, "kept:" + entries[i].serialize() + "\n") << i;
    std::string written = "kept:";
    writer.append(i, written);
    EXPECT_EQ(written, line) << i;
    const Result<UndoEntry> back = UndoEntry::from_json(std::string_view(line).substr(5));
    ASSERT_TRUE(back.ok()) << back.error();
    if (i + 1 < entries.size()) {
      EXPECT_EQ(back.value(), entries[i]) << i;
    } else {
      EXPECT_EQ(back.value().from, "/bad\uFFFD/name\uFFFD");
    }
  }
}

TEST(UndoEntries, AppendKeepsOrderAndStampingSetsEveryRun) {
  const std::vector<UndoEntry> entries = table();
  const std::vector<UndoEntry> head(entries.begin(), entries.begin() + 5), tail(entries.begin() + 5, entries.end());
  UndoEntries joined;
  joined.append(UndoEntries(head));  // into an empty list
  joined.append(UndoEntries(tail));
  joined.append(UndoEntries());
  EXPECT_EQ(joined.to_vector(), entries);

  joined.set_run("1700000000-5");
  for (size_t i = 0; i < joined.size(); ++i) {
    UndoEntry want = entries[i];
    want.run = "1700000000-5";
    EXPECT_EQ(joined[i], want) << i;
  }

  // Entries added after stamping keep their own run.
  joined.push_back(entries[0]);
  EXPECT_EQ(joined.back(), entries[0]);
}

// A pass adds runs of entries that share everything but the file, with a few
// runs interleaved; entries far apart that share it too still come back right.
TEST(UndoEntries, InterleavedRunsComeBackInOrder) {
  std::vector<UndoEntry> entries;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    UndoEntry e = entry("1700000000-" + n, "/w/f" + n + ".jpg", "/dest" + std::to_string(i % 11) + "/f" + n + ".jpg");
    if (i % 7 == 0) e.why = "word" + std::to_string(i % 3);
    entries.push_back(e);
  }
  UndoEntries list;
  for (const UndoEntry& e : entries) list.push_back(e);
  EXPECT_EQ(list.to_vector(), entries);
  list.set_run("1700000000-0");
  UndoEntries::LineWriter writer(list);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string line;
    writer.append(i, line);
    UndoEntry want = entries[i];
    want.run = "1700000000-0";
    EXPECT_EQ(line, want.serialize() + "\n");
  }
}

}  // namespace
}  // namespace drawlyne
