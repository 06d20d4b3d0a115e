#include "app/src/pdftext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/pdfhelper/protocol.h"
#include "rules/unicode.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"

namespace drawlyne::pdftext {
namespace {

namespace fs = std::filesystem;
using testpdf::make_pdf;
using testpdf::Page;

std::string u8(std::u32string_view s) { return unicode::to_utf8(s); }

class PdfTextTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    testpdf::write_file(path, bytes);
    return path;
  }

  // A document with "Invoice" on page 1, "Quittance" on page 2 and "Receipt" on page 3.
  std::string three_pages() {
    return make_pdf({{{"INVOICE No. 2024-17", "Total: 12.50 EUR"}},
                     {{"Quittance de loyer", "Relevé"}},
                     {{"Receipt for page three"}}});
  }

  // Runs `script` as the helper program for the rest of the test.
  void fake_helper(const std::string& script) {
    std::string path = (dir_ / "fake-helper").string();
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    ::setenv("DRAWLYNE_PDFTEXT_HELPER", path.c_str(), 1);
  }

  // Killed helpers are collected shortly after the wait ends, not always
  // before it returns.
  // The limit only keeps a broken build from hanging.
  static bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  static size_t lines_in(const std::string& path) {
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines;
  }

  static std::set<std::string> open_descriptors() {
    std::set<std::string> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      fds.insert(e.path().filename().string() + " -> " + fs::read_symlink(e.path(), ec).string());
    }
    return fds;
  }

  // Running or zombie; WNOWAIT leaves a zombie for the code under test to collect.
  static bool no_child_left() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
  }

  drawlyne::testing::TempDir dir_;
};

// ---- reading -------------------------------------------------------------------

TEST_F(PdfTextTest, ReadsOnlyTheFirstTwoPages) {
  Read r = read_first_pages(write("three.pdf", three_pages()));
  ASSERT_EQ(r.kind, ReadKind::Text) << kind_name(r.kind);
  EXPECT_NE(r.text.find("INVOICE No. 2024-17"), std::string::npos);
  EXPECT_NE(r.text.find("Relevé"), std::string::npos);
  EXPECT_EQ(r.text.find("Receipt"), std::string::npos);
  EXPECT_LT(r.text.find("INVOICE"), r.text.find("Quittance"));
}

TEST_F(PdfTextTest, BytesInMemoryAreHandedToTheHelper) {
  // Larger than any socket buffer: the bytes go over as a file in memory.
  Read r = extract_isolated(make_pdf({{{"Streamed invoice"}}, {{"page two"}}}, 3'000'000));
  ASSERT_EQ(r.kind, ReadKind::Text) << kind_name(r.kind);
  EXPECT_NE(r.text.find("Streamed invoice"), std::string::npos);
  EXPECT_NE(r.text.find("page two"), std::string::npos);
  EXPECT_EQ(extract_isolated("%PDF-1.4 garbage").kind, ReadKind::Unreadable);
  EXPECT_EQ(extract_isolated("").kind, ReadKind::Unreadable);
}

TEST_F(PdfTextTest, OnePageAndNoPageDocuments) {
  Read one = read_first_pages(write("one.pdf", make_pdf({{{"only page"}}})));
  ASSERT_EQ(one.kind, ReadKind::Text);
  EXPECT_NE(one.text.find("only page"), std::string::npos);
  EXPECT_EQ(read_first_pages(write("none.pdf", make_pdf({}))).kind, ReadKind::NoText);
}

TEST_F(PdfTextTest, ScannedPagesGiveNoText) {
  EXPECT_EQ(read_first_pages(write("scan.pdf", make_pdf({{{}, 20000}, {{}, 20000}}))).kind, ReadKind::NoText);
  // Page numbers and rules drawn as punctuation are still no text.
  EXPECT_EQ(read_first_pages(write("dots.pdf", make_pdf({{{"... --- ...", " ( ) "}, 20000}}))).kind,
            ReadKind::NoText);
  // A letter on page 3 does not count.
  EXPECT_EQ(read_first_pages(write("late.pdf", make_pdf({{{"-"}}, {{"."}}, {{"text"}}}))).kind, ReadKind::NoText);
}

TEST_F(PdfTextTest, EncryptedDocuments) {
  std::string plain = write("plain.pdf", three_pages());
  std::string open = (dir_ / "open.pdf").string(), locked = (dir_ / "locked.pdf").string();
  ASSERT_EQ(std::system(("qpdf --encrypt '' owner-secret 256 -- " + plain + " " + open).c_str()), 0);
  ASSERT_EQ(std::system(("qpdf --encrypt user-secret owner-secret 256 -- " + plain + " " + locked).c_str()), 0);

  Read r = read_first_pages(open);
  ASSERT_EQ(r.kind, ReadKind::Text);
  EXPECT_NE(r.text.find("Quittance"), std::string::npos);
  EXPECT_EQ(matched_word(open, {"quittance"}, false), Match::found("quittance"));
  EXPECT_EQ(read_first_pages(locked).kind, ReadKind::Locked);
  EXPECT_EQ(matched_word(locked, {"invoice"}, false), Match::failed(Read::of(ReadKind::Locked)));
}

TEST_F(PdfTextTest, BrokenFilesAreUnreadable) {
  std::string whole = three_pages();
  EXPECT_EQ(read_first_pages(write("cut.pdf", whole.substr(0, whole.size() / 2))).kind, ReadKind::Unreadable);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
  EXPECT_EQ(read_first_pages(write("garbage.pdf", garbage)).kind, ReadKind::Unreadable);
  EXPECT_EQ(read_first_pages(write("empty.pdf", "")).kind, ReadKind::Unreadable);
  EXPECT_EQ(read_first_pages(write("header-only.pdf", "%PDF-1.7\n")).kind, ReadKind::Unreadable);
  EXPECT_EQ(read_first_pages((dir_ / "missing.pdf").string()).kind, ReadKind::Unreadable);
  EXPECT_EQ(read_first_pages(dir_.str()).kind, ReadKind::Unreadable);
  // A FIFO under a PDF name must not block the pass.
  std::string fifo = (dir_ / "fifo.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_first_pages(fifo).kind, ReadKind::Unreadable);
}

TEST_F(PdfTextTest, SizeLimitIsExact) {
  std::string at_limit = write("limit.pdf", make_pdf({{{"Invoice at the limit"}}}, kMaxBytes));
  ASSERT_EQ(fs::file_size(at_limit), kMaxBytes);
  EXPECT_EQ(matched_word(at_limit, {"invoice"}, false), Match::found("invoice"));

  // One byte over: refused without reading, so a sparse file will do.
  std::string over = (dir_ / "over.pdf").string();
  ASSERT_EQ(::truncate(write("over.pdf", "").c_str(), static_cast<off_t>(kMaxBytes + 1)), 0);
  EXPECT_EQ(read_first_pages(over).kind, ReadKind::TooBig);
  EXPECT_EQ(matched_word(over, {"invoice"}, false), Match::failed(Read::of(ReadKind::TooBig)));
}

TEST_F(PdfTextTest, FileThatGrowsPastTheLimitWhileBeingReadIsTooBig) {
  const std::string helper = helper_path();
  std::string pdf = write("growing.pdf", three_pages());
  // The file grows after the library checked its size, before the parser maps it.
  fake_helper("truncate -s " + std::to_string(kMaxBytes + 1) + " " + pdf + "; exec " + helper);
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::TooBig);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::TooBig);  // and now without reading it
  EXPECT_EQ(extract_isolated(std::string(kMaxBytes + 1, ' ')).kind, ReadKind::TooBig);
}

TEST_F(PdfTextTest, HelperFoundBesideTheExecutableOrByEnvironment) {
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
  std::string path = helper_path();
  EXPECT_EQ(fs::path(path).filename(), "drawlyne-pdftext");
  EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
  ::setenv("DRAWLYNE_PDFTEXT_HELPER", "/opt/elsewhere/helper", 1);
  EXPECT_EQ(helper_path(), "/opt/elsewhere/helper");
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

// ---- isolation of the parser -------------------------------------------------------

TEST_F(PdfTextTest, CrashingOrMisbehavingHelperGivesUnreadable) {
  std::string pdf = write("a.pdf", three_pages());
  // A helper takes a request with "head -c 1" (the file passed along is
  // dropped), and answers a status byte, the text's length and a line feed, the text.
  const std::pair<const char*, const char*> cases[] = {
      {"crash", "head -c 1 >/dev/null; kill -SEGV $$"},
      {"crash without reading", "kill -ABRT $$"},
      {"answer cut short", "head -c 1 >/dev/null; printf 'T7\\ninvo'; exit 3"},
      {"unknown status byte", "head -c 1 >/dev/null; printf 'X7\\ninvoice'"},
      {"no length", "head -c 1 >/dev/null; printf 'Tinvoice'"},
      {"no answer", "head -c 1 >/dev/null"},
  };
  for (auto [name, script] : cases) {
    fake_helper(script);
    EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Unreadable) << name;
  }
  fake_helper("head -c 1 >/dev/null; printf 'T16\\ninvoice 1.00 USD'");
  EXPECT_EQ(matched_word(pdf, {"Invoice"}, true), Match::found("Invoice"));

  ::setenv("DRAWLYNE_PDFTEXT_HELPER", (dir_ / "no-such-helper").c_str(), 1);
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Unreadable);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

TEST_F(PdfTextTest, SlowHelperIsKilledAndGivesTooBig) {
  std::string pdf = write("slow.pdf", three_pages());
  std::string pid_file = (dir_ / "pid").string();
  // exec keeps the pid that the library kills.
  fake_helper("echo $$ > " + pid_file + "; exec sleep 30");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::TooBig);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the helper outlived its wait";

  // Endless text is cut off rather than gathered.
  fake_helper("head -c 1 >/dev/null; printf 'T100000000\\n'; exec cat /dev/zero");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::TooBig);
  fake_helper("head -c 1 >/dev/null; printf 'T1000\\n'; exec sleep 30");
  EXPECT_EQ(extract_isolated("%PDF", std::chrono::milliseconds(300)).kind, ReadKind::TooBig);

  // Closing its output early does not make a helper that keeps running count as done.
  fake_helper("exec >&-; exec sleep 30");
  EXPECT_EQ(extract_isolated("%PDF", std::chrono::milliseconds(300)).kind, ReadKind::TooBig);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

TEST_F(PdfTextTest, HelperThatGoesAwayBeforeItsAnswerGivesUnreadable) {
  // A helper gone before it reads, or while the request waits to be read,
  // must fail the file quietly, not raise SIGPIPE.
  const std::string bytes = make_pdf({{{"Streamed invoice"}}}, 3'000'000);
  for (const char* script : {"exit 0", "head -c 1 >/dev/null; kill -SEGV $$", "exec <&-; sleep 1; printf U"}) {
    fake_helper(script);
    EXPECT_EQ(extract_isolated(bytes).kind, ReadKind::Unreadable) << script;
  }
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

TEST_F(PdfTextTest, NoDescriptorOrChildIsLeftBehind) {
  std::string pdf = write("a.pdf", three_pages());
  ASSERT_EQ(read_first_pages(pdf).kind, ReadKind::Text);  // settles what the first use opens once
  stop_helpers();  // and the helper kept for the next file
  EXPECT_TRUE(eventually(no_child_left));
  // No helper runs now, so no pidfd stays open once their collectors are done.
  std::set<std::string> before;
  EXPECT_TRUE(eventually([&] {
    before = open_descriptors();
    return std::none_of(before.begin(), before.end(), [](const std::string& d) { return d.ends_with("[pidfd]"); });
  }));

  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Text);
  EXPECT_EQ(read_first_pages(write("cut.pdf", "%PDF-1.4\n")).kind, ReadKind::Unreadable);
  EXPECT_EQ(read_first_pages((dir_ / "missing.pdf").string()).kind, ReadKind::Unreadable);
  EXPECT_EQ(extract_isolated(make_pdf({{{"x"}}}, 2'000'000)).kind, ReadKind::Text);
  fake_helper("kill -SEGV $$");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Unreadable);
  fake_helper("exit 0");
  EXPECT_EQ(extract_isolated(std::string(3'000'000, 'x')).kind, ReadKind::Unreadable);
  fake_helper("exec sleep 30");
  EXPECT_EQ(extract_isolated("%PDF", std::chrono::milliseconds(200)).kind, ReadKind::TooBig);
  fake_helper("head -c 1 >/dev/null; printf 'T100000000\\n'; exec cat /dev/zero");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::TooBig);
  ::setenv("DRAWLYNE_PDFTEXT_HELPER", (dir_ / "no-such-helper").c_str(), 1);
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Unreadable);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Text);
  stop_helpers();

  // A killed helper slow to go is collected by a thread of its own, which
  // holds its pidfd until then.
  EXPECT_TRUE(eventually(no_child_left)) << "a helper was left unreaped";
  std::set<std::string> after;
  EXPECT_TRUE(eventually([&] { return (after = open_descriptors()) == before; }))
      << ::testing::PrintToString(after) << " instead of " << ::testing::PrintToString(before);
}

TEST_F(PdfTextTest, HelperInheritsNoOtherDescriptor) {
  // Opened elsewhere in the application without close-on-exec (as streams are).
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  const int stray = ::fcntl(plain, F_DUPFD, 40);
  ::close(plain);
  ASSERT_GE(stray, 40);
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(stray) + " ]";
  fake_helper("head -c 1 >/dev/null; " + probe + " && printf 'T9\\ninherited' || printf 'N0\\n'");
  EXPECT_EQ(read_first_pages(write("a.pdf", three_pages())).kind, ReadKind::NoText);
  EXPECT_EQ(extract_isolated("%PDF").kind, ReadKind::NoText);
  ::close(stray);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

TEST_F(PdfTextTest, FileStillBeingExtractedIsNotStartedAgain) {
  std::string pdf = write("slow.pdf", three_pages());
  std::string starts = (dir_ / "starts").string();
  fake_helper("echo started >> " + starts + "; head -c 1 >/dev/null; exec sleep 30");
  Read first, second;
  std::thread a([&] { first = read_first_pages(pdf); });
  // Let the first read register before the second arrives.
  eventually([&] { return fs::exists(starts); });
  std::thread b([&] { second = read_first_pages(pdf); });
  a.join();
  b.join();
  EXPECT_EQ(first.kind, ReadKind::TooBig);
  EXPECT_EQ(second.kind, ReadKind::TooBig);
  std::ifstream in(starts);
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_EQ(lines, 1);

  // Once it has ended, the file is read again.
  fake_helper("head -c 1 >/dev/null; printf 'N1\\nx'");
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::NoText);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

// ---- helpers kept between files ------------------------------------------------------

// Serves every request until the library closes its end.
const char* const kServe = "while [ \"$(head -c 1 | wc -c)\" = 1 ]; do printf 'T7\\ninvoice'; done";

TEST_F(PdfTextTest, OneHelperServesFileAfterFileUpToItsShare) {
  const std::string pdf = write("a.pdf", three_pages());
  const std::string starts = (dir_ / "starts").string();
  fake_helper("echo $$ >> " + starts + "; " + kServe);
  for (size_t i = 0; i < protocol::kFilesPerHelper + 1; ++i) {
    ASSERT_EQ(read_first_pages(pdf), Read::of_text("invoice")) << i;
  }
  EXPECT_EQ(lines_in(starts), 2u);  // a fresh one after its share of files
  stop_helpers();
  EXPECT_EQ(read_first_pages(pdf), Read::of_text("invoice"));
  EXPECT_EQ(lines_in(starts), 3u);
  // A helper program replaced on disk is started afresh.
  fake_helper("echo $$ >> " + starts + "; " + kServe + " # another");
  EXPECT_EQ(read_first_pages(pdf), Read::of_text("invoice"));
  EXPECT_EQ(lines_in(starts), 4u);
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

// A helper that dies on a file or takes too long fails that file alone: the
// next file gets a fresh helper. Only the wait that is meant to run out is
// short; a busy machine may start a helper slowly, so one cut off before it
// marked itself is simply asked again.
TEST_F(PdfTextTest, TheFileAfterAFailedOneGetsAFreshHelper) {
  const std::string marker = (dir_ / "failed-once").string();
  const auto ample = std::chrono::seconds(60);
  const struct {
    const char* failure;
    ReadKind kind;
    std::chrono::milliseconds wait;
  } cases[] = {{"kill -SEGV $$", ReadKind::Unreadable, ample},
               {"exec sleep 300", ReadKind::TooBig, std::chrono::milliseconds(500)}};
  for (const auto& c : cases) {
    fs::remove(marker);
    // The first helper to mark itself fails its file; every later one serves.
    fake_helper("if [ ! -e " + marker + " ]; then touch " + marker + "; head -c 1 >/dev/null; " + c.failure +
                "; fi; " + kServe);
    do {
      EXPECT_EQ(extract_isolated("%PDF", c.wait).kind, c.kind) << c.failure;
    } while (!fs::exists(marker) && !HasFailure());
    EXPECT_EQ(extract_isolated("%PDF", ample), Read::of_text("invoice")) << c.failure;
  }
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

// The kept helper is the real one with its limits for every file: processor
// time counted afresh for each file within a bound for its whole life, no
// core files, nothing written. It is not bound to the thread that first
// needed it, which may end.
TEST_F(PdfTextTest, AKeptHelperKeepsItsLimitsAndOutlivesTheThreadThatStartedIt) {
  const std::string helper = helper_path(), starts = (dir_ / "starts").string();
  stop_helpers();
  fake_helper("echo $$ >> " + starts + "; exec " + helper);  // exec keeps the process
  const std::string pdf = write("a.pdf", three_pages());
  std::thread([&] { EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Text); }).join();
  EXPECT_EQ(read_first_pages(pdf).kind, ReadKind::Text);
  ASSERT_EQ(lines_in(starts), 1u);
  std::string pid;
  std::ifstream(starts) >> pid;
  std::map<std::string, std::pair<std::string, std::string>> limits;
  std::ifstream in("/proc/" + pid + "/limits");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(std::min<size_t>(line.size(), 26)));
    std::string soft, hard;
    words >> soft >> hard;
    limits[line.substr(0, line.find_last_not_of(' ', 25) + 1)] = {soft, hard};
  }
  const auto& cpu = limits["Max cpu time"];
  EXPECT_EQ(cpu.second, std::to_string(protocol::kCpuSecondsPerFile * (protocol::kFilesPerHelper + 1)));
  EXPECT_GE(std::stoul(cpu.first), protocol::kCpuSecondsPerFile);
  EXPECT_LE(std::stoul(cpu.first), protocol::kCpuSecondsPerFile + 3);
  EXPECT_EQ(limits["Max core file size"], std::make_pair(std::string("0"), std::string("0")));
  EXPECT_EQ(limits["Max file size"], std::make_pair(std::string("0"), std::string("0")));
  stop_helpers();
  ::unsetenv("DRAWLYNE_PDFTEXT_HELPER");
}

// ---- the whole check ----------------------------------------------------------------

TEST_F(PdfTextTest, MatchedWordSearchesPagesOneAndTwo) {
  std::string pdf = write("three.pdf", three_pages());
  EXPECT_EQ(matched_word(pdf, {"receipt", "  Invoice ", "quittance"}, false), Match::found("  Invoice "));
  EXPECT_EQ(matched_word(pdf, {"receipt"}, false), Match::no_match());
  EXPECT_EQ(matched_word(pdf, {"  ", "", "RELEVE"}, false), Match::found("RELEVE"));
  EXPECT_EQ(matched_word(pdf, {}, false), Match::no_match());
}

TEST_F(PdfTextTest, MoneyFlagNeedsAnAmountOrATotal) {
  std::string with_total = write("total.pdf", three_pages());
  EXPECT_EQ(matched_word(with_total, {"quittance"}, true), Match::found("quittance"));
  std::string one_decimal = write("one.pdf", make_pdf({{{"Invoice", "EUR 12.5", "USD 3.125"}}}));
  EXPECT_EQ(matched_word(one_decimal, {"invoice"}, false), Match::found("invoice"));
  EXPECT_EQ(matched_word(one_decimal, {"invoice", "eur"}, true), Match::no_match());
}

TEST_F(PdfTextTest, ArabicDocument) {
  // The extractor turns this line around; the reversed copy still finds the words.
  std::string pdf = write("ar.pdf", make_pdf({{{"الفاتورة رقم ١٢٣", "المبلغ: ٥٠٠ درهم"}}}));
  EXPECT_EQ(matched_word(pdf, {"فاتورة"}, true), Match::found("فاتورة"));
  EXPECT_EQ(matched_word(pdf, {"إيصال", "كشف حساب"}, false), Match::no_match());
}

// ---- folding and the word test -------------------------------------------------------

TEST(PdfFold, FoldsCaseAccentsSpacingAndArabicVariants) {
  const std::pair<const char*, const char32_t*> cases[] = {
      {"ÉCOLE Relevé", U"ecole releve"},
      {"Straße", U"straße"},
      {"İstanbul", U"istanbul"},
      {"\uFB01nal Ｔｏｔａｌ", U"final total"},  // ligature and full-width forms
      {"a\u00A0b\u2009c\u202Fd", U"a b c d"},
      {"فـاتـورة", U"فاتورة"},                      // tatweel
      {"فَاتُورَة", U"فاتورة"},                       // vowel marks
      {"أإآٱ", U"اااا"},
      {"على", U"علي"},
      {"٠١٢٣٤٥٦٧٨٩ ۰۹", U"0123456789 09"},
      {"ΣΑΣ", U"σασ"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(u8(fold(in)), u8(want)) << in;
}

TEST(PdfFold, FoldChar) {
  EXPECT_EQ(fold_char(0x0640), std::nullopt);
  EXPECT_EQ(fold_char(0x0301), std::nullopt);
  EXPECT_EQ(fold_char(0x064B), std::nullopt);
  EXPECT_EQ(fold_char(U'A'), U'a');
  EXPECT_EQ(fold_char(0x0130), U'i');  // first of "i̇"
  EXPECT_EQ(fold_char(0x202F), U' ');
  EXPECT_EQ(fold_char(0x0671), 0x0627);
  EXPECT_EQ(fold_char(0x06F7), U'7');
  EXPECT_EQ(fold_char(0x0662), U'2');
  EXPECT_EQ(fold_char(U'-'), U'-');
}

TEST(PdfSearchLines, SplitsFoldsAndDoublesRightToLeftLines) {
  auto lines = search_lines("First\r\n\n  \t \nSECOND\r\nعلى ١\nlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(u8(lines[0]), "first");
  EXPECT_EQ(u8(lines[1]), "second");
  EXPECT_EQ(u8(lines[2]), u8(U"1 يلع"));
  EXPECT_EQ(u8(lines[3]), u8(U"علي 1"));
  EXPECT_EQ(u8(lines[4]), "last");
  EXPECT_TRUE(search_lines("").empty());
  EXPECT_TRUE(search_lines("\u0640\u064B\n\u00A0").empty());
}

TEST(PdfWordTest, Table) {
  struct Case {
    const char* word;
    const char* line;
    bool found;
  };
  const Case cases[] = {
      {"invoice", "Invoice #12", true},
      {"invoice", "#INVOICE:", true},
      {"invoice", "your invoices", false},    // start of a longer word
      {"invoice", "invoice2024", false},
      {"voice", "invoice", false},            // end of a longer word
      {"voice", "in voice", true},
      {"invoice", "x invoice invoices", true},
      {"a pagar", "total a\tpagar", true},     // any white-space run for the space
      {"a pagar", "a    pagar", true},
      {"a pagar", "apagar", false},
      {"invoice", "I n v o i c e", true},      // letters spaced by the extractor
      {"invoice", "in  voice", false},
      {"relevé", "RELEVE", true},
      {"releve", "Relevé de compte", true},
      {"reçu", "recu", true},
      {"فاتورة", "الفاتورة", true},            // Arabic prefixes
      {"فاتورة", "والفاتورة", true},
      {"فاتورة", "بالفاتورة", true},
      {"فاتورة", "للفاتورة", true},
      {"فاتورة", "x الفاتورة", true},
      {"فاتورة", "مفاتورة", false},             // not a prefix
      {"فاتورة", "كالفاتورة", false},           // the prefix does not start a word
      {"فاتورة", "aالفاتورة", false},
      {"فاتورة", "فاتورةه", true},              // trailing heh
      {"فاتورة", "فاتورتك", false},
      {"فاتورة", "فاتورةك", false},
      {"invoice", "invoiceه", false},           // heh only after Arabic words
      {"كشف حساب", "كشف   حساب", true},
      {"كشف حساب", "كشفحساب", false},
      {"total", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word_in_line(fold(c.word), fold(c.line)), c.found) << c.word << " in " << c.line;
  }
}

TEST(PdfWordTest, VisualOrderArabicMatchesThroughTheReversedCopy) {
  std::u32string logical = fold("رقم الفاتورة 17");
  std::string visual = u8(std::u32string(logical.rbegin(), logical.rend()));
  auto lines = search_lines(visual);
  bool found = false;
  for (const auto& l : lines) found = found || word_in_line(fold("فاتورة"), l);
  EXPECT_TRUE(found);
}

TEST(PdfMoneyTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"USD 12.50", true},
      {"Price: $1,99", true},
      {"€ 3,99 per month", true},
      {"12.50 درهم", true},
      {"١٢٫٥٠ ر.س", false},       // Arabic decimal separator is not "." or ","
      {"١٢.٥٠ ر.س", true},        // Arabic-Indic digits count
      {"$12.5", false},           // one decimal
      {"$12.500", false},         // three decimals
      {"12.50", false},           // no currency
      {"Total: 12", true},
      {"Montant TTC 5", true},
      {"A payer 30", true},
      {"Total due", false},
      {"المبلغ ٥٠٠", true},
      {"eur", false},
  };
  for (auto [line, want] : cases) EXPECT_EQ(looks_like_money(search_lines(line)), want) << line;
  EXPECT_TRUE(looks_like_money(search_lines("Invoice\nTotal 3")));
}

TEST(PdfDefaultWords, InvoiceRecipeWords) {
  auto words = default_words();
  ASSERT_EQ(words.size(), 14u);
  EXPECT_EQ(words.front(), "invoice");
  EXPECT_EQ(words[10], "quittance");
  EXPECT_EQ(words.back(), "كشف حساب");
  EXPECT_EQ(std::count(words.begin(), words.end(), "releve"), 0);
}

}  // namespace
}  // namespace drawlyne::pdftext
