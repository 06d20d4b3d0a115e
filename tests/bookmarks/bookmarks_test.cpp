/*
 * Tests a Bookmark's round trip through base64 text, its capture of a folder path, and its
 * resolution back to a canonical path with a stale flag. They also test the access guards, whose
 * starts and stops are counted in access_ledger(). Most checks compare both the error kind and the
 * exact message text, so any change to the library's wording breaks them. The access tests
 * snapshot the ledger first and compare differences, so accesses begun by earlier tests don't
 * change their results.
 */
#include "bookmarks/bookmarks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace drawlyne::bookmarks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// These must match the library's messages character for character; the stale and refused ones both
// tell the user to choose the folder again.
const std::string kUnreadable = "the stored folder permission is not readable";
const std::string kStale =
    "the saved folder has moved, so access to it can no longer be given; choose the folder again";
const std::string kRefused = "the system refused access to the saved folder; choose the folder again";

// Reads a fresh ledger snapshot and gives the number of accesses open at path, or 0 when the path
// has no entry, so a fully stopped path and one never opened look the same.
int64_t open_at(const std::string& path) {
  auto ledger = access_ledger();
  auto it = ledger.open.find(path);
  return it == ledger.open.end() ? 0 : it->second;
}

// Adds a non-fatal failure carrying the error text so the test keeps going, and hands back the
// resolved value.
Resolved resolve_ok(const Bookmark& b) {
  auto r = b.resolve();
  if (!r) ADD_FAILURE() << r.error().text();
  return std::move(r).value();
}

// Covers each padding case: 1 byte gives two "=", 2 bytes one "=", 3 bytes none, and 4 bytes
// ("foob") spill into a second group of four with two "=", 8 characters in all.
TEST(Base64, LengthsAndPadding) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},  // the two characters past the letters and digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bookmark(c.bytes).to_base64(), c.text);
    auto back = Bookmark::from_base64(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back.value().bytes(), c.bytes);
  }
}

// Each literal is copied into a std::string, so the whole byte sequence before and after the text
// reaches the decoder; only that surrounding white space may be trimmed.
TEST(Base64, AcceptsWhiteSpaceAroundOnly) {
  for (std::string text : {"  Zm9vYg==\n", "\tZm9vYg==\r\n", "\xC2\xA0Zm9vYg==\xE3\x80\x80"}) {
    auto b = Bookmark::from_base64(text);
    ASSERT_TRUE(b) << text;
    EXPECT_EQ(b.value().bytes(), "foob");
  }
}

// Every malformed form must give kind Unreadable and the one shared message, so the error never
// says which rule was broken.
TEST(Base64, RefusesEverythingElseAsUnreadable) {
  for (std::string text : {
           "Zm9v Yg==",   // space inside
           "Zm9vYg",      // padding left out
           "Zm9vYg=",     // too little padding
           "Zm9vY===",    // too much padding
           "Zm9=vYg=",    // padding inside
           "Zm9vYh==",    // spare bits not zero
           "Zm9=",        // spare bits not zero with one "="
           "Zm-_",        // URL-safe alphabet
           "Zm9v\nYg==",  // line break inside
           "Zm9vé===",
       }) {
    auto b = Bookmark::from_base64(text);
    ASSERT_FALSE(b) << text;
    EXPECT_EQ(b.error().kind(), Error::Kind::Unreadable);
    EXPECT_EQ(b.error().text(), kUnreadable);
  }
}

// The path goes through a symlink; capture, base64 encoding and decoding, then resolution must
// give the canonical path with the link followed, and it is not stale because the folder itself is
// unchanged.
TEST(Bookmarks, CaptureResolvesToTheCanonicalFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "real/Inbox");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  auto b = Bookmark::capture((tmp / "link/Inbox").string());
  ASSERT_TRUE(b) << b.error().text();
  auto back = Bookmark::from_base64(b.value().to_base64());
  ASSERT_TRUE(back);
  Resolved r = resolve_ok(back.value());
  EXPECT_EQ(r.path(), fs::canonical(tmp / "real/Inbox").string());
  EXPECT_FALSE(r.stale());
}

// Capture errors are a fixed prefix plus the system's error text.
TEST(Bookmarks, CaptureRefusesWhatIsNoFolder) {
  TempDir tmp;
  testing::write_file(tmp / "file.txt", "x");
  auto missing = Bookmark::capture((tmp / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Capture);
  EXPECT_EQ(missing.error().text(), "could not bookmark that folder: No such file or directory");
  auto file = Bookmark::capture((tmp / "file.txt").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "could not bookmark that folder: Not a directory");
  // The embedded NUL must be refused as an invalid argument; cutting the path at the NUL would
  // leave tmp, which is a real folder and would be captured.
  auto nul = Bookmark::capture(tmp.str() + std::string(1, '\0') + "/elsewhere");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "could not bookmark that folder: Invalid argument");
}

// After the folder is renamed and a new one made at the same path, resolve succeeds but reports
// stale with the current path. Both access forms then refuse with kind Stale, and the ledger's
// started count stays put, so no access is begun for a stale result.
TEST(Bookmarks, ReplacedFolderIsStaleAndAccessRefusesIt) {
  TempDir tmp;
  fs::create_directory(tmp / "Inbox");
  auto b = Bookmark::capture((tmp / "Inbox").string());
  ASSERT_TRUE(b);
  fs::rename(tmp / "Inbox", tmp / "Elsewhere");
  fs::create_directory(tmp / "Inbox");  // same path, another folder
  Resolved r = resolve_ok(b.value());
  EXPECT_TRUE(r.stale());
  EXPECT_EQ(r.path(), fs::canonical(tmp / "Inbox").string());
  const auto before = access_ledger();
  auto guard = r.access();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().kind(), Error::Kind::Stale);
  EXPECT_EQ(guard.error().text(), kStale);
  auto retained = r.access_retained();
  ASSERT_FALSE(retained);
  EXPECT_EQ(retained.error().text(), kStale);
  EXPECT_EQ(access_ledger().started, before.started);
}

// A missing folder gives the system's error after the prefix, while a regular file now standing at
// the path gets its own wording.
TEST(Bookmarks, GoneFolderDoesNotResolve) {
  TempDir tmp;
  fs::create_directory(tmp / "Inbox");
  auto b = Bookmark::capture((tmp / "Inbox").string());
  ASSERT_TRUE(b);
  fs::remove(tmp / "Inbox");
  auto r = b.value().resolve();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Resolve);
  EXPECT_EQ(r.error().text(), "could not reopen the saved folder: No such file or directory");

  testing::write_file(tmp / "Inbox", "now a file");
  auto file = b.value().resolve();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "could not reopen the saved folder: resolved to something that is not a folder");
}

// Each case feeds raw data straight to resolve: the header, a number field or the path line is
// missing or malformed, or the path contains a NUL. These are all "damaged", empty data has its
// own message, and only a format number above the current one is reported as newer.
TEST(Bookmarks, DamagedOrForeignDataDoesNotResolve) {
  const std::string damaged = "could not reopen the saved folder: the bookmark data is damaged";
  struct Case {
    std::string data, text;
  } cases[] = {
      {"", "could not reopen the saved folder: the bookmark data is empty"},
      {"garbage", damaged},
      {"kelvantor-bookmark 1\n1\n2\n", damaged},
      {"kelvantor-bookmark 1\nx\n2\n/tmp", damaged},
      {"kelvantor-bookmark 9\n1\n2\n/tmp", "could not reopen the saved folder: the bookmark was made by a newer version "
                                            "(format 9)"},
      // Only a number above the current format is a newer version.
      {"kelvantor-bookmark x\n1\n2\n/tmp", damaged},
      {"kelvantor-bookmark 0\n1\n2\n/tmp", damaged},
      {"kelvantor-bookmark -1\n1\n2\n/tmp", damaged},
      {"kelvantor-bookmark 1\n1\n2\n/tmp" + std::string(1, '\0') + "/elsewhere", damaged},
  };
  for (const Case& c : cases) {
    auto r = Bookmark(c.data).resolve();
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().kind(), Error::Kind::Resolve);
    EXPECT_EQ(r.error().text(), c.text) << c.data;
  }
}

// Resolving does not hold the folder open: removing it afterwards makes access fail with kind
// Refused, not Stale.
TEST(Bookmarks, FolderRemovedAfterResolvingRefusesAccess) {
  TempDir tmp;
  fs::create_directory(tmp / "Inbox");
  auto b = Bookmark::capture((tmp / "Inbox").string());
  ASSERT_TRUE(b);
  Resolved r = resolve_ok(b.value());
  fs::remove(tmp / "Inbox");
  auto g = r.access();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind(), Error::Kind::Refused);
  EXPECT_EQ(g.error().text(), kRefused);
}

// Two guards from one Resolved count 2 open. Moving the first guard into a new one keeps the count
// at 2 until the new guard's scope ends, so the moved-from guard stops nothing.
TEST(Bookmarks, EveryAccessStopsExactlyOnce) {
  TempDir tmp;
  fs::create_directory(tmp / "Inbox");
  auto b = Bookmark::capture((tmp / "Inbox").string());
  ASSERT_TRUE(b);
  const auto before = access_ledger();
  std::optional<RetainedAccess> kept;
  {
    Resolved r = resolve_ok(b.value());
    auto first = r.access();
    auto second = r.access();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(open_at(r.path()), 2);
    {
      AccessGuard moved = std::move(first).value();  // a moved guard stops once, not twice
      EXPECT_EQ(open_at(r.path()), 2);
    }
    EXPECT_EQ(open_at(r.path()), 1);
    auto retained = r.access_retained();
    ASSERT_TRUE(retained);
    kept.emplace(std::move(retained).value());
  }
  // The retained access outlives its `Resolved`.
  const std::string path = kept->path();
  // 1 here: second stopped when its block ended, and only the retained access, which outlives its
  // Resolved, is still open.
  EXPECT_EQ(open_at(path), 1);
  kept.reset();
  EXPECT_EQ(open_at(path), 0);
  const auto after = access_ledger();
  // 3 starts are first, second and retained, each stopped exactly once.
  EXPECT_EQ(after.started - before.started, 3u);
  EXPECT_EQ(after.stopped - before.stopped, 3u);
}

}  // namespace
}  // namespace drawlyne::bookmarks
