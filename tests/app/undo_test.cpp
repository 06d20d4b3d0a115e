/*
 * Tests the undo logbook: how an UndoEntry is written to and strictly read from one JSON line, and
 * how the file functions append, read_log, load_log and rewrite keep a logbook of such lines. The
 * entry and ids_of helpers build entries that differ only in id, run and why, and turn read
 * results into id lists so one comparison checks both contents and order. Lines go in through
 * append or rewrite and come back through read_log, which drops lines it cannot read, or through
 * load_log, which reports an error instead. lock_log returns a LogLock that the read, load and
 * rewrite overloads take, so read-change-rewrite steps run under one held lock while other threads
 * append. Tests that lower RLIMIT_FSIZE or the log limits restore them before asserting on the
 * outcome.
 */
#include "app/src/undo.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_window.h"
#include "support/temp_dir.h"

namespace drawlyne::undo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every field except id, run and why is fixed, so expected text can be built from kFresh; run and
// why default to empty, which serialize leaves out.
UndoEntry entry(std::string id, std::string run = "", std::string why = "") {
  UndoEntry e;
  e.id = std::move(id);
  e.ts = 1700000000;
  e.rule = "Tidy";
  e.kind = "moved";
  e.from = "/h/Downloads/a.pdf";
  e.to = "/h/Documents/a.pdf";
  e.run = std::move(run);
  e.why = std::move(why);
  return e;
}

// Keeps the ids in read order, so comparing against a list checks which entries survived and in
// what order.
std::vector<std::string> ids_of(const std::vector<UndoEntry>& entries) {
  std::vector<std::string> out;
  for (const UndoEntry& e : entries) out.push_back(e.id);
  return out;
}

// The exact line entry("1-1") serializes to: keys in a fixed order, the three flags written as
// false, and no run or why because both are empty.
const std::string kFresh =
    R"({"id":"1-1","ts":1700000000,"rule":"Tidy","kind":"moved","from":"/h/Downloads/a.pdf",)"
    R"("to":"/h/Documents/a.pdf","undone":false,"redone":false,"purged":false})";

// ---- the record ---------------------------------------------------------------

TEST(UndoEntryJson, WritesRunAndWhyOnlyWhenSet) {
  EXPECT_EQ(entry("1-1").serialize(), kFresh);
  // head is kFresh without its closing brace, so optional keys can be appended; the next two
  // checks show why comes last and run comes before it.
  const std::string head = kFresh.substr(0, kFresh.size() - 1);
  EXPECT_EQ(entry("1-1", "", "invoice").serialize(), head + R"(,"why":"invoice"})");
  EXPECT_EQ(entry("1-1", "1-0", "invoice").serialize(), head + R"(,"run":"1-0","why":"invoice"})");

  UndoEntry odd = entry("1-1");
  // A negative ts, quotes, a backslash and non-ASCII bytes in rule: only the quote and backslash
  // come out escaped, and the multibyte bytes are written as they are.
  odd.ts = -5;
  odd.rule = "say \"hi\"\\ \xC3\xA9";
  odd.undone = odd.purged = true;
  EXPECT_EQ(odd.serialize(), R"({"id":"1-1","ts":-5,"rule":"say \"hi\"\\ )"
                             "\xC3\xA9"
                             R"(","kind":"moved","from":"/h/Downloads/a.pdf","to":"/h/Documents/a.pdf",)"
                             R"("undone":true,"redone":false,"purged":true})");
  // Reading back the written line gives an equal entry, including the undone and purged flags set
  // above.
  EXPECT_EQ(UndoEntry::from_json(odd.serialize()).value(), odd);
}

TEST(UndoEntryJson, TheDirectWriterMatchesTheGeneralOne) {
  // All 128 ASCII codes, control characters and DEL included, so every escaping case is met in one
  // text.
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      every_ascii,
      "caf\xC3\xA9 \xE2\x80\x8F\xF0\x9F\x93\x84",  // two, three and four bytes
      "bad \xC3 byte",                                  // not UTF-8: replaced
      "\xFF\xFE",
      "a\"b\\c\n\x01\x1F\x7F",
  };
  for (const std::string& text : texts) {
    // field picks which of the seven string fields gets the text; field % 2 and field % 3 also
    // switch run and why on and off, so both the present and absent forms of the optional keys are
    // compared.
    for (int field = 0; field < 7; ++field) {
      UndoEntry e = entry("1-1", field % 2 ? "1-0" : "", field % 3 ? "" : "invoice");
      std::string* fields[] = {&e.id, &e.rule, &e.kind, &e.from, &e.to, &e.run, &e.why};
      *fields[field] = text;
      e.redone = field % 2;
      // Field 3 uses INT64_MIN, whose magnitude has no positive int64 counterpart, as the edge
      // case for writing negative numbers.
      e.ts = field == 3 ? INT64_MIN : field;
      // serialize must give byte for byte the text of to_json compacted by jsonio::compact, even
      // for the invalid UTF-8 texts.
      EXPECT_EQ(e.serialize(), jsonio::compact(e.to_json())) << "field " << field << " text " << text;
    }
  }
}

TEST(UndoEntryJson, ReadsStrictly) {
  // The six required keys in their written order; cases add to it or cut it.
  const std::string six = R"("id":"1-1","ts":1700000000,"rule":"Tidy","kind":"moved","from":"/f","to":"/t")";
  const struct {
    std::string line;
    // Whether from_json is expected to succeed on the line.
    bool readable;
  } cases[] = {
      {"{" + six + "}", true},
      {"{" + six + R"(,"undone":true,"redone":true,"purged":false,"run":"r","why":"w"})", true},
      {"{" + six + R"(,"extra":{"deep":[1,{"x":null}]},"more":1.5})", true},
      {"  {" + six + "} \t\r", true},
      {R"(["1-1",-7,"Tidy","moved","/f","/t"])", true},
      {R"(["1-1",7,"Tidy","moved","/f","/t",true,false,false,"r","w"])", true},
      {"", false},
      {"   ", false},
      {"{" + six.substr(0, 40), false},  // cut short
      {"{" + six + R"(,"run":null})", false},
      {"{" + six + R"(,"undone":0})", false},
      {R"({"id":"1-1","ts":1.5,"rule":"Tidy","kind":"moved","from":"/f","to":"/t"})", false},
      {R"({"id":"1-1","ts":"5","rule":"Tidy","kind":"moved","from":"/f","to":"/t"})", false},
      {R"({"id":"1-1","ts":9223372036854775808,"rule":"T","kind":"m","from":"/f","to":"/t"})", false},
      {R"({"id":"1-1","ts":-9223372036854775809,"rule":"T","kind":"m","from":"/f","to":"/t"})", false},
      {R"({"id":"1-1","ts":1e3,"rule":"T","kind":"m","from":"/f","to":"/t"})", false},
      {"{" + six + R"(,"id":"1-2"})", false},
      {"{" + six + R"(,"extra":1,"extra":2})", false},
      {"{" + six + R"(,"extra":{"k":1,"k":2}})", false},
      {"{" + six + "} x", false},
      {"{" + six + "}{}", false},
      {R"({"id":"1-1","ts":1,"rule":"T","kind":"m","from":"/f"})", false},  // no "to"
      {"{" + six + R"(,"to":["/t"]})", false},
      {R"(["1-1",7,"Tidy","moved","/f"])", false},
      {R"(["1-1",7,"Tidy","moved","/f","/t",true,false,false,"r","w",1])", false},
      {R"(["1-1",7,"Tidy","moved","/f","/t",null])", false},
      {"5", false},
      {R"("text")", false},
      {"{" + six + ",\"why\":\"\xFF\"}", false},
  };
  // Only success or failure is checked here; the values read are checked below.
  for (const auto& c : cases) EXPECT_EQ(UndoEntry::from_json(c.line).ok(), c.readable) << c.line;

  // The array form holds the six required values in field order, optionally followed by the three
  // flags, run and why; missing optional values read as false or empty.
  const UndoEntry positional = UndoEntry::from_json(R"(["1-1",-7,"Tidy","moved","/f","/t"])").value();
  EXPECT_EQ(positional.ts, -7);
  EXPECT_EQ(positional.to, "/t");
  EXPECT_FALSE(positional.undone);
  EXPECT_TRUE(positional.run.empty());

  // Errors name the field: a repeated key is refused, and a missing one is reported by the first
  // absent key in field order, here ts right after id.
  EXPECT_EQ(UndoEntry::from_json("{" + six + R"(,"id":"x"})").error(), "duplicate field `id`");
  EXPECT_EQ(UndoEntry::from_json(R"({"id":"1"})").error(), "missing field `ts`");
  // A syntax error is reported with exactly the message jsonio::parse gives.
  EXPECT_EQ(UndoEntry::from_json("{" + six + "} x").error(), jsonio::parse("{" + six + "} x").error());
}

// The logbook reader takes a short road for lines in the writer's own form; it
// must agree with the full reader on every line, near misses included.
TEST(UndoEntryJson, LogbookReaderAgreesWithTheFullReader) {
  // head and body enclose the ts text so the number forms can vary: a leading zero, -0, a bare
  // minus, one past each end of int64, a fraction and an exponent.
  const std::string head = R"({"id":"1-1","ts":)";
  const std::string body =
      R"(,"rule":"R","kind":"moved","from":"/f","to":"/t","undone":false,"redone":true,"purged":false)";
  const std::vector<std::string> lines = {
      head + "0" + body + "}",
      head + "-5" + body + "}",
      head + "01" + body + "}",
      head + "-0" + body + "}",
      head + "-" + body + "}",
      head + "9223372036854775807" + body + "}",
      head + "9223372036854775808" + body + "}",
      head + "-9223372036854775808" + body + "}",
      head + "99999999999999999999" + body + "}",
      head + "1.0" + body + "}",
      head + "1e2" + body + "}",
      head + "1" + body + "} \t",
      head + "1" + body + "}x",
      head + "1" + body,
      head + "1" + body + R"(,"run":"","why":""})",
      head + "1" + body + R"(,"run":"a","why":"b"})",
      head + "1" + body + R"(,"why":"b","run":"a"})",
      head + "1" + body + R"(,"run":"a","run":"b"})",
      head + "1" + body + R"(,"run":"a","why":"b","x":1})",
      head + "1" + body + R"(,"run":null})",
      R"({"id":"say \"hi\" \u00e9\/","ts":1)" + body + "}",
      R"({"id":"tab	in","ts":1)" + body + "}",
      "{\"id\":\"ctl\x01\",\"ts\":1" + body + "}",
      "{\"id\":\"del\x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84 long enough to span words\",\"ts\":1" + body + "}",
      "{\"id\":\"0123456789abcde\\\\\",\"ts\":1" + body + "}",
      R"({"id":"1-1","ts":1,"rule":"R","kind":"moved","from":"/f","to":"/t","undone":tru,"redone":true})",
      R"({"id":"1-1", "ts":1)" + body + "}",
      head + "1" + body + " }",
      head + "1" + body + "}\r\r",
      head + "1" + body + std::string("}\0", 2),
      std::string("{\"id\":\"nul\0 in a text\",\"ts\":1", 29) + body + "}",
      // Byte sequences that only look like UTF-8, inside and across 8-byte words.
      "{\"id\":\"surrogate \xED\xA0\x80 here\",\"ts\":1" + body + "}",
      "{\"id\":\"overlong \xC0\xAF slash\",\"ts\":1" + body + "}",
      "{\"id\":\"past the end \xF4\x90\x80\x80\",\"ts\":1" + body + "}",
      "{\"id\":\"cut \xE2\x82\",\"ts\":1" + body + "}",
      "{\"id\":\"nonchar \xEF\xBF\xBE ok\",\"ts\":1" + body + "}",
      "{\"id\":\"1\",\"ts\":1" + body + ",\"why\":\"\xF0\x9F\x93\x84\xF0\x9F\x93\"}",
  };
  // Each line is written as a one-line logbook; read_log must return exactly the entry from_json
  // gives, or nothing when from_json fails.
  TempDir tmp;
  const fs::path log = tmp / "one.jsonl";
  for (const std::string& line : lines) {
    write_file(log, line + "\n");
    const Result<UndoEntry> full = UndoEntry::from_json(line);
    const std::vector<UndoEntry> read = read_log(log);
    if (full.ok()) {
      ASSERT_EQ(read.size(), 1u) << line;
      EXPECT_EQ(read[0], full.value()) << line;
    } else {
      EXPECT_TRUE(read.empty()) << line;
    }
  }
  // -9223372036854775808 is INT64_MIN and reads, while one beyond either end of the range was
  // refused above.
  EXPECT_EQ(UndoEntry::from_json(head + "-9223372036854775808" + body + "}")->ts, INT64_MIN);
}

TEST(StampRun, GivesEveryEntryTheFirstId) {
  // stamp_run copies the first entry's id, here "9-4", into run on every entry, the first one
  // included; an empty vector stays empty.
  std::vector<UndoEntry> entries = {entry("9-4"), entry("9-5"), entry("9-6")};
  stamp_run(entries);
  for (const UndoEntry& e : entries) EXPECT_EQ(e.run, "9-4");
  std::vector<UndoEntry> none;
  stamp_run(none);
  EXPECT_TRUE(none.empty());
}

// ---- the file -----------------------------------------------------------------

class LogbookTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // The data folder does not exist yet, so tests can see whether a call creates it.
  fs::path log = tmp / "data" / std::string(kLogFileName);
};

TEST_F(LogbookTest, AppendCreatesFolderAndFileOnlyWhenThereIsSomething) {
  // An empty append succeeds without touching the disk: not even the folder is made.
  ASSERT_TRUE(append(log, {}).ok());
  EXPECT_FALSE(fs::exists(log.parent_path()));

  // With umask 022 a created file gets mode 0644 if created with 0666, making the permission check
  // below definite; the old mask is restored at once.
  const mode_t old = ::umask(022);
  const Status st = append(log, {entry("1-1"), entry("1-2", "1-1", "tax")});
  ::umask(old);
  ASSERT_TRUE(st.ok()) << st.error();
  // One serialized line per entry, each ending in a newline, in the order given.
  EXPECT_EQ(read_file(log), kFresh + "\n" + entry("1-2", "1-1", "tax").serialize() + "\n");
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0644));

  // A later append adds after the existing lines instead of replacing them.
  ASSERT_TRUE(append(log, {entry("1-3")}).ok());
  EXPECT_EQ(ids_of(read_log(log)), (std::vector<std::string>{"1-1", "1-2", "1-3"}));
}

TEST_F(LogbookTest, AppendEndsAnUnfinishedLastLineFirst) {
  // The file ends with the first 30 bytes of a line and no newline.
  write_file(log, kFresh + "\n" + kFresh.substr(0, 30));  // a crash cut the last line
  ASSERT_TRUE(append(log, {entry("2-1")}).ok());
  // Because append ends the cut line first, "2-1" is on its own line; the cut line stays
  // unreadable and is skipped.
  EXPECT_EQ(ids_of(read_log(log)), (std::vector<std::string>{"1-1", "2-1"}));
}

TEST_F(LogbookTest, AppendFailuresAreTheSystemsWords) {
  // Failures are the system message followed by the error number: a path under a regular file, a
  // folder in place of the log, and /dev/full, which refuses writes with no space.
  write_file(tmp / "file", "x");
  EXPECT_EQ(append(tmp / "file" / "undo-log.jsonl", {entry("1")}).error(), "File exists (os error 17)");
  fs::create_directories(tmp / "dir.jsonl");
  EXPECT_EQ(append(tmp / "dir.jsonl", {entry("1")}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(append("/dev/full", {entry("1")}).error(), "No space left on device (os error 28)");
}

// A pass has already moved the files of the entries it appends: when the disk
// fills part way, the lines that were written whole must stay findable, and
// only the half line goes.
TEST_F(LogbookTest, AppendKeepsTheWholeLinesBeforeAFailure) {
  ASSERT_TRUE(append(log, {entry("1")}).ok());
  // Size after one whole line; the limit below is measured from here.
  const uintmax_t before = fs::file_size(log);
  const std::string second = entry("2").serialize() + "\n";

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  // The limit lets the whole second line fit and only 10 bytes of the third.
  limited.rlim_cur = before + second.size() + 10;  // the third line is cut after 10 bytes
  // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead of ending the test
  // process; the limit and handler are restored before any assertion can return early.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Status st = append(log, {entry("2"), entry("3")});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "File too large (os error 27)");
  // The 10 written bytes of the third line are gone: the file ends exactly after the second whole
  // line.
  EXPECT_EQ(read_file(log), entry("1").serialize() + "\n" + second);
  EXPECT_EQ(ids_of(read_log(log)), (std::vector<std::string>{"1", "2"}));
}

// A large pass's lines go out in several writes: every line arrives whole and
// in order, and a failure in a later write keeps all the whole lines before it.
TEST_F(LogbookTest, LongAppendsGoOutInWholeLines) {
  std::vector<UndoEntry> many;
  // 6000 entries with paths of over 100 bytes make the text exceed 1 MiB, checked next, so append
  // needs several writes.
  for (int i = 0; i < 6000; ++i) {
    UndoEntry e = entry("1700000000-" + std::to_string(i));
    e.from = "/home/someone/Downloads/" + std::string(100, 'x') + std::to_string(i) + ".pdf";
    many.push_back(e);
  }
  std::string lines;
  for (const UndoEntry& e : many) lines += e.serialize() + "\n";
  ASSERT_GT(lines.size(), 1u << 20);
  ASSERT_TRUE(append(log, many).ok());
  EXPECT_EQ(read_file(log), lines);

  fs::remove(log);
  // cut is three quarters of the text plus 17 bytes, which falls inside a line.
  const size_t cut = lines.size() * 3 / 4 + 17;  // inside a line of a later write
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  limited.rlim_cur = cut;
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Status st = append(log, many);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st.ok());
  // The last newline before cut ends the last line that fits under the limit; keeping everything
  // through it is the expected file, so the cut line leaves no bytes behind.
  EXPECT_EQ(read_file(log), lines.substr(0, lines.rfind('\n', cut - 1) + 1));
}

TEST_F(LogbookTest, ReadSkipsWhatDoesNotReadAndKeepsTheRest) {
  const std::string good1 = entry("1").serialize(), good2 = entry("2").serialize(), good3 = entry("3").serialize();
  // A line ending in CRLF still reads, and the blank line after it is skipped.
  std::string text = good1 + "\r\n";
  text += "\n";
  // A null run, a fractional ts and a repeated id make the next three lines unreadable, so they
  // are skipped.
  text += R"({"id":"x","ts":1,"rule":"R","kind":"moved","from":"/f","to":"/t","run":null})" "\n";
  text += R"({"id":"x","ts":1.5,"rule":"R","kind":"moved","from":"/f","to":"/t"})" "\n";
  text += R"({"id":"x","id":"y","ts":1,"rule":"R","kind":"moved","from":"/f","to":"/t"})" "\n";
  // An unknown key and an unknown kind still read; flags that are absent come back false.
  text += R"({"id":"4","ts":1,"rule":"R","kind":"staged","from":"/f","to":"/t","note":"kept?"})" "\n";
  text += good2 + "\n";
  text += R"({"id":"5","ts":2,"rule":"R","kind":"future_kind","from":"/f","to":"/t"})" "\n";
  text += good3 + "\n";
  // Half a line with no newline at the end is skipped too.
  text += good3.substr(0, good3.size() / 2);
  write_file(log, text);

  const std::vector<UndoEntry> entries = read_log(log);
  // Unreadable lines are dropped while the rest keep their file order.
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"1", "4", "2", "5", "3"}));
  EXPECT_EQ(entries[1].kind, "staged");
  EXPECT_FALSE(entries[1].undone || entries[1].redone || entries[1].purged);
  EXPECT_EQ(entries[3].kind, "future_kind");

  // Extra keys are not carried through a rewrite.
  ASSERT_TRUE(rewrite(log, entries).ok());
  // The rewritten file has no note key, yet reading it again gives the same entries.
  EXPECT_EQ(read_file(log).find("note"), std::string::npos);
  EXPECT_EQ(read_log(log), entries);
}

TEST_F(LogbookTest, NotUtf8AnywhereReadsAsEmptyAndLoadSaysWhy) {
  // One invalid byte in the second line makes read_log return nothing at all, not just drop that
  // line.
  write_file(log, kFresh + "\n" + R"({"id":"2","ts":1,"rule":"R)" "\xFF" R"(","kind":"m","from":"/f","to":"/t"})" "\n");
  EXPECT_TRUE(read_log(log).empty());
  // While the lock is held, read_log must be given it, and it gives the same empty result.
  const LogLock held = lock_log();
  EXPECT_TRUE(read_log(held, log).empty());
  const Result<std::vector<UndoEntry>> loaded = load_log(held, log);
  ASSERT_FALSE(loaded.ok());
  // load_log, unlike read_log, says why the logbook could not be read.
  EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");

  // A missing file loads as an empty logbook, while a folder at the path is an error.
  const Result<std::vector<UndoEntry>> missing = load_log(held, tmp / "none.jsonl");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(load_log(held, tmp.path()).ok());  // a folder is not an empty logbook
}

// A logbook over the limit is read in its newest window, from the first line
// that begins in it: where the window begins decides which line is the first.
TEST_F(LogbookTest, ALogbookOverTheLimitReadsTheWholeLinesOfItsNewestWindow) {
  const std::string head = testing::older_lines(40);
  std::vector<UndoEntry> newest;
  for (int i = 0; i < 5; ++i) newest.push_back(entry("9-" + std::to_string(i)));
  write_file(log, head);
  ASSERT_TRUE(append(log, newest).ok());
  // size covers the older lines and the five newest lines appended after them.
  const uint64_t size = fs::file_size(log);
  // Read whole under the usual limits: five of every seven older lines read.
  const std::vector<std::string> all = ids_of(read_log(log));
  ASSERT_EQ(all.size(), 29u + 5u);
  const uint64_t line = kFresh.size() + 1;  // every newest line is as long
  // Two newest lines after the older ones end where "9-2" begins.
  const uint64_t third = head.size() + 2 * line;  // where "9-2" begins
  struct Case {
    std::string what;
    uint64_t window;
    std::vector<std::string> ids;
  };
  // The window is counted back from the end, so it starts at size - window: the first case starts
  // exactly at "9-2" and keeps it, one byte more starts on the newline ending "9-1" and still
  // keeps "9-2", one byte less starts inside "9-2" and drops it.
  const std::vector<Case> cases = {
      {"beginning at a line", size - third, {"9-2", "9-3", "9-4"}},
      {"beginning at the line end before it", size - third + 1, {"9-2", "9-3", "9-4"}},
      {"beginning inside a line", size - third - 1, {"9-3", "9-4"}},
      {"beginning inside the older lines", size - head.size() + 10, {"9-0", "9-1", "9-2", "9-3", "9-4"}},
      {"as large as the file", size, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // whole = size - 1 puts the file one byte over the whole-file limit, so only the window is
    // read.
    const testing::LoweredLogLimits lowered({.whole = size - 1, .window = c.window});
    EXPECT_EQ(ids_of(read_log(log)), c.ids);
    const LogLock held = lock_log();
    const Result<std::vector<UndoEntry>> loaded = load_log(held, log);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(ids_of(*loaded), c.ids);
  }

  // A window without one line end holds no line to read: it is no logbook.
  write_file(log, kFresh + "\n" + std::string(4000, 'x'));
  // Here the 500-byte window lies inside the 4000 bytes that hold no newline.
  const testing::LoweredLogLimits lowered({.whole = 1000, .window = 500});
  EXPECT_TRUE(read_log(log).empty());
  const LogLock held = lock_log();
  // read_log gives nothing while load_log reports the failure.
  EXPECT_FALSE(load_log(held, log).ok());
}

// At the real limits: a file past 1 GiB (its older part left sparse, as no
// test should write a gigabyte) is read in its newest window alone.
TEST_F(LogbookTest, ALogbookPastTheRealLimitIsReadInItsNewestWindow) {
  // The window must be smaller than the limit, or a file just past the limit would still be read
  // whole.
  ASSERT_GT(kMaxLogBytes, kLogWindowBytes);
  write_file(log, "");
  // The file is first grown with zero bytes to one past the limit.
  fs::resize_file(log, kMaxLogBytes + 1);
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    // The leading newline ends the zero-filled part, so "9-1" begins a line inside the newest
    // window.
    out << "\n" << entry("9-1").serialize() << "\n" << entry("9-2").serialize() << "\n";
  }
  EXPECT_EQ(ids_of(read_log(log)), (std::vector<std::string>{"9-1", "9-2"}));
}

TEST_F(LogbookTest, RewriteReplacesWholeThroughATemporaryFile) {
  ASSERT_TRUE(append(log, {entry("1"), entry("2")}).ok());
  // Mode 0600 differs from what append creates, so the check after the rewrite shows the existing
  // mode is kept.
  fs::permissions(log, fs::perms(0600));
  std::vector<UndoEntry> entries = read_log(log);
  entries[0].undone = true;
  ASSERT_TRUE(rewrite(log, entries).ok());
  EXPECT_EQ(read_log(log), entries);
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));

  // Rewriting with no entries leaves an empty file in place rather than removing it.
  ASSERT_TRUE(rewrite(log, {}).ok());
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  // The folder holds only the logbook, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(log.parent_path()), fs::directory_iterator{}), 1);

  // A failed rewrite leaves what was there and no temporary file.
  fs::create_directories(tmp / "busy" / "undo-log.jsonl" / "inside");
  // A folder with content stands where the logbook should be; the rewrite fails with the system
  // message.
  EXPECT_EQ(rewrite(tmp / "busy" / "undo-log.jsonl", {entry("1")}).error(), "Is a directory (os error 21)");
  // The busy folder still holds only that folder, so the failed rewrite left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "busy"), fs::directory_iterator{}), 1);
  EXPECT_TRUE(fs::exists(tmp / "busy" / "undo-log.jsonl" / "inside"));

  // The folder is not made for a rewrite; nothing is left behind either.
  const Status st = rewrite(tmp / "gone" / "undo-log.jsonl", {entry("1")});
  // A missing folder fails with the system message instead of being created.
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(tmp / "gone"));
}

// A crash in the middle of a rewrite leaves its temporary file; the next
// rewrite removes those of processes that have ended and nothing else.
TEST_F(LogbookTest, RewriteRemovesTheTemporaryFilesOfEndedProcesses) {
  // The child exits at once and is reaped, which gives a process id that belongs to an ended
  // process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child), mine = std::to_string(::getpid());
  // Temporary files are named after the logbook with a dot in front, then ".rewrite-", a process
  // id, a dash and a number.
  const std::string prefix = ".undo-log.jsonl.rewrite-";

  fs::create_directories(log.parent_path());
  ASSERT_TRUE(append(log, {entry("1")}).ok());
  // Leftovers of the ended child are removed, and so are those carrying this process's own id.
  const std::vector<std::string> stale = {prefix + ended + "-0", prefix + mine + "-999"};
  const std::vector<std::string> kept = {
      prefix + "1-0",            // a process that still runs
      prefix + ended + "-x",     // not the temporary file's form
      prefix + "0-0",            // no process
      prefix + ended + "-",      //
      ".other.jsonl.rewrite-" + ended + "-0",
      "notes.txt",
  };
  for (const std::string& name : stale) write_file(log.parent_path() / name, "partial");
  for (const std::string& name : kept) write_file(log.parent_path() / name, "keep");
  // A folder with a stale file's name must be left alone.
  fs::create_directories(log.parent_path() / (prefix + ended + "-1"));  // never a folder

  std::vector<std::string> expected = kept;
  expected.push_back(prefix + ended + "-1");
  expected.push_back(std::string(kLogFileName));
  std::sort(expected.begin(), expected.end());

  ASSERT_TRUE(rewrite(log, {entry("1"), entry("2")}).ok());
  // Only the leftovers named in stale are gone; every kept name, the folder and the logbook
  // remain.
  EXPECT_EQ(testing::folder_entries(log.parent_path()), expected);
  EXPECT_EQ(ids_of(read_log(log)), (std::vector<std::string>{"1", "2"}));
}

// Appends and reads follow a link to a logbook kept elsewhere; a rewrite must
// change that file too, not put a new one in place of the link.
TEST_F(LogbookTest, RewriteWritesThroughALink) {
  // The logbook is kept in another folder, and log becomes a link to it.
  const fs::path real = tmp / "elsewhere" / "kept.jsonl";
  ASSERT_TRUE(append(real, {entry("1")}).ok());
  fs::create_directories(log.parent_path());
  fs::create_symlink(real, log);
  ASSERT_TRUE(append(log, {entry("2")}).ok());

  std::vector<UndoEntry> entries = read_log(log);
  entries[1].undone = true;
  ASSERT_TRUE(rewrite(log, entries).ok());
  // The link is still a link, the target holds the rewritten entries, and no temporary file is
  // left beside the target.
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_EQ(read_log(real), entries);
  EXPECT_EQ(testing::folder_entries(real.parent_path()), std::vector<std::string>{"kept.jsonl"});
}

TEST_F(LogbookTest, RewriteOfAMissingFileCreatesIt) {
  fs::create_directories(log.parent_path());
  // rewrite needs the folder to exist but not the file.
  ASSERT_TRUE(rewrite(log, {entry("7")}).ok());
  EXPECT_EQ(read_file(log), entry("7").serialize() + "\n");
}

// ---- appends against read, change and rewrite ----------------------------------

// Passes append while undo-like work reads, flips a flag and rewrites under the
// held lock: every appended entry survives, every flip survives, and no read
// ever sees part of one append.
TEST_F(LogbookTest, AppendsSurviveConcurrentRewrites) {
  // 4 appenders times 15 batches of 20 give 1200 entries, 1201 with the seed.
  constexpr int kAppenders = 4, kBatches = 15, kBatchSize = 20;
  ASSERT_TRUE(append(log, {entry("seed")}).ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn_reads{0};

  std::vector<std::thread> appenders;
  for (int a = 0; a < kAppenders; ++a) {
    appenders.emplace_back([&, a] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<UndoEntry> batch;
        for (int i = 0; i < kBatchSize; ++i) {
          batch.push_back(entry(std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(i)));
        }
        EXPECT_TRUE(append(log, batch).ok());
      }
    });
  }
  // Reads without the lock: every append adds 20 lines, so the count less the seed must always be
  // a multiple of 20, or a read saw part of an append.
  std::thread reader([&] {
    while (!done) {
      if ((read_log(log).size() - 1) % kBatchSize != 0) ++torn_reads;
    }
  });
  int flips = 0;
  // Each of the 60 flips reads, changes the seed's flag and rewrites while holding the lock; the
  // test expects no append made during these steps to be lost.
  while (flips < 60) {
    const LogLock held = lock_log();
    std::vector<UndoEntry> entries = read_log(held, log);
    // The seed is always first, since every append goes after it.
    entries[0].undone = !entries[0].undone;
    ASSERT_TRUE(rewrite(held, log, entries).ok());
    ++flips;
  }
  for (std::thread& t : appenders) t.join();
  // done is set only after all appends end, so the reader also checks the final state.
  done = true;
  reader.join();

  const std::vector<UndoEntry> entries = read_log(log);
  ASSERT_EQ(entries.size(), 1u + kAppenders * kBatches * kBatchSize);
  EXPECT_EQ(entries[0].id, "seed");
  // Sixty flips return undone to false, so any lost rewrite shows up here.
  EXPECT_FALSE(entries[0].undone);  // an even number of flips
  const std::vector<std::string> ids = ids_of(entries);
  // No id appears twice, so no rewrite duplicated an entry.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(torn_reads, 0);
}

}  // namespace
}  // namespace drawlyne::undo
