/*
 * Tests the self-updater from end to end: version parsing and ordering, reading the release
 * manifest, reading keys and signatures in the signing tool's text layout and verifying them, the
 * settings that pick a release channel, and the whole check-and-install path against a loopback
 * HTTPS server. Signer builds keys and signatures with libsodium in that layout, so the tests can
 * sign any bytes, including under a wrong key id or with a comment that was never signed. The
 * UpdaterChannel fixture owns a temporary folder holding an old script copy of the program, a
 * server that serves a manifest and a download, and a restart callback that runs the installed
 * copy and leaves a marker file. After each failed install the tests check that the copy, its
 * mode, its folder and the marker are exactly as before.
 */
#include "app/src/updater.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/temp_dir.h"

// posix_spawn in run() is handed this process's environment, and POSIX leaves the declaration of
// environ to the program.
extern char** environ;

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::folder_entries;
using testing::HttpsServer;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = HttpsServer::Reply::Kind;

// Standard Base64 with padding. sodium_base64_ENCODED_LEN counts the terminating NUL, so for 3
// bytes it gives 5 and the result is then cut back to 4 characters.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Inverse of b64. A buffer of text.size() bytes is always enough, because decoded data is shorter
// than its Base64. A decoding failure fails the current test through EXPECT_EQ but does not stop
// it.
std::string unb64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Views a fixed byte array as characters without copying, so key, id and signature bytes can be
// joined into the text forms below.
template <size_t N>
std::string_view view(const std::array<unsigned char, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

// A signing key made for the test, and the channel's text forms of it.
struct Signer {
  // Ed25519 key pair from libsodium; the secret key makes both the file signature and the global
  // signature over the trusted comment.
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Random 8-byte key id written into both the key and the signature payloads; two Signers in one
  // test get different ids with overwhelming probability, which the key-id cases rely on.
  std::array<unsigned char, 8> id{};

  // sodium_init returns 0, or 1 when it was already done, and must succeed before any key is made
  // or any random byte drawn.
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // Outer Base64 of a two-line key file. Its second line is Base64 of a 42-byte payload: the
  // 2-byte algorithm tag, the 8-byte id and the 32-byte public key. The outer encoding is the form
  // the settings' pubkey field carries.
  std::string public_key() const {
    return b64("untrusted comment: test key\n" + b64("Ed" + std::string(view(id)) + std::string(view(pk))) + "\n");
  }

  // The signing tool's form: the file's signature, then the trusted comment
  // and the signature over both (a comment of nullopt leaves those two lines out).
  std::string sign(std::string_view data, bool prehashed = true,
                   std::optional<std::string> trusted = kTrusted) const {
    return sign_as(data, id, prehashed, std::move(trusted));
  }

  // What the signing tool writes by default, and the version the fixture offers.
  static constexpr const char* kTrusted = "timestamp:1765000000\tfile:drawlyne\thashed version:1.1.0";

  // A signature that names `key_id`, whatever key made it.
  std::string sign_as(std::string_view data, const std::array<unsigned char, 8>& key_id, bool prehashed = true,
                      std::optional<std::string> trusted = kTrusted) const {
    // A prehashed signature signs the 64-byte BLAKE2b hash of the data instead of the data itself
    // and is tagged ED; a plain one signs the bytes as they are and is tagged Ed.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    std::string_view message = data;
    if (prehashed) {
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message = view(hash);
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    // The signature payload is 74 bytes: 2-byte tag, 8-byte key id and 64-byte signature. The id
    // is whatever the caller passes, so a signature can name a key that did not make it.
    const std::string line =
        b64(std::string(prehashed ? "ED" : "Ed") + std::string(view(key_id)) + std::string(view(sig)));
    std::string text = "untrusted comment: signature from test key\n" + line + "\n";
    // The global signature covers the raw 64-byte file signature followed by the comment text, so
    // changing either line after signing breaks it.
    if (trusted) text += "trusted comment: " + *trusted + "\n" + b64(view(global_signature(sig, *trusted))) + "\n";
    // The whole text is wrapped in one more Base64, the form a manifest's signature field holds.
    return b64(text);
  }

  // The signature over a file's signature followed by the trusted comment.
  std::array<unsigned char, crypto_sign_BYTES> global_signature(const std::array<unsigned char, crypto_sign_BYTES>& sig,
                                                                std::string_view trusted) const {
    const std::string both = std::string(view(sig)) + std::string(trusted);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(both.data()), both.size(),
                         sk.data());
    return global;
  }
};

// ---- versions ---------------------------------------------------------------

TEST(UpdaterVersion, OrdersBySemanticVersion) {
  // Each version sorts after the one before it.
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.8-rc.1",
      "1.0.8",
      "1.0.9",
      "1.0.10",
      "1.1.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  // Each adjacent pair is compared both ways, so a compare that returned a fixed sign would fail.
  // The list covers pre-releases sorting before their release, numeric identifiers compared as
  // numbers (beta.2 before beta.11), numeric before alphanumeric (alpha.1 before alpha.beta), a
  // shorter identifier list first (alpha before alpha.1), numeric parts compared as numbers (1.0.9
  // before 1.0.10), and a major part at the largest 64-bit unsigned value.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = updater::parse_version(ascending[i]);
    const auto b = updater::parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(a->compare(*b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b->compare(*a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // A leading v and any build metadata after + take no part in the comparison.
  const std::vector<std::pair<std::string, std::string>> equal = {
      {"1.0.8", "v1.0.8"}, {"1.0.8+build.5", "1.0.8"}, {"1.0.0-rc.1+a", "1.0.0-rc.1+b"}};
  for (const auto& [a, b] : equal) {
    ASSERT_TRUE(updater::parse_version(a) && updater::parse_version(b)) << a << " " << b;
    EXPECT_EQ(updater::parse_version(a)->compare(*updater::parse_version(b)), 0) << a << " = " << b;
  }
}

TEST(UpdaterVersion, RefusesWhatIsNoSemanticVersion) {
  // Each text breaks one rule: fewer or more than three numeric parts, leading zeros in a number
  // or a numeric pre-release part, an empty pre-release or build part or identifier, characters
  // other than letters, digits and hyphens, a negative part, a leading space, and a major part one
  // past the 64-bit range.
  for (const char* text : {"", "1", "1.0", "1.0.8.1", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
                           "1.0.0-al_pha", "a.b.c", "1.0.-1", " 1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(updater::parse_version(text)) << '"' << text << '"';
  }
}

// ---- the offer, the manifest ------------------------------------------------

TEST(UpdaterOffer, WritesVersionThenNotesCompactly) {
  // Fields come out compact, version first and notes second, with quotes inside the notes escaped
  // and absent notes written as null.
  EXPECT_EQ((updater::Offer{"1.2.0", "Faster \"passes\""}.serialize()),
            R"({"version":"1.2.0","notes":"Faster \"passes\""})");
  EXPECT_EQ((updater::Offer{"1.2.0", std::nullopt}.serialize()), R"({"version":"1.2.0","notes":null})");
}

// read_manifest looks at the platform entry only for a release newer than the running one; an
// equal or older version yields no offer even when the platforms are missing.
TEST(UpdaterManifest, OffersOnlyANewerReleaseForThisPlatform) {
  const auto running = *updater::parse_version("1.0.8");
  const std::string platform = R"("platforms":{"linux-x86_64":{"url":"https://h/r","signature":"c2ln"}})";
  struct Case {
    std::string text;
    std::optional<updater::Offer> offer;  // when read
    std::string error;                    // a part of the error, when refused
  };
  // The v1.1.0 case shows the offer keeps the version as written, and that pub_date and other
  // unknown fields are ignored. Errors name the field at fault in backquotes or quote the bad
  // version.
  const std::vector<Case> cases = {
      {R"({"version":"1.0.8",)" + platform + "}", std::nullopt, ""},
      {R"({"version":"1.0.7","notes":"old"})", std::nullopt, ""},  // older: no download needed
      {R"({"version":"1.0.9-rc.1",)" + platform + "}", updater::Offer{"1.0.9-rc.1", std::nullopt}, ""},
      {R"({"version":"v1.1.0","notes":null,"pub_date":"2026-01-01",)" + platform + "}",
       updater::Offer{"v1.1.0", std::nullopt}, ""},
      {R"({"version":"1.1.0","notes":"Quicker",)" + platform + "}", updater::Offer{"1.1.0", "Quicker"}, ""},
      {R"({"version":"1.1.0"})", std::nullopt, "offers no download for linux-x86_64"},
      {R"({"version":"1.1.0","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})", std::nullopt,
       "offers no download for linux-x86_64"},
      {R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":"u"}}})", std::nullopt, "missing field `signature`"},
      {R"({"version":"1.1.0","platforms":{"linux-x86_64":{"url":5,"signature":"s"}}})", std::nullopt, "`url`"},
      {R"({"version":"1.1.0","platforms":[]})", std::nullopt, "`platforms`"},
      {R"({"version":"1.1.0","notes":7,)" + platform + "}", std::nullopt, "`notes`"},
      {R"({"version":"1.1"})", std::nullopt, "\"1.1\" is not a semantic version"},
      {R"({"notes":"x"})", std::nullopt, "missing field `version`"},
      {R"({"version":1})", std::nullopt, "`version`"},
      {R"([])", std::nullopt, "not valid"},
      {R"({"version":"1.1.0",)", std::nullopt, "not valid"},
  };
  for (const Case& c : cases) {
    const auto r = updater::imp::read_manifest(c.text, running, "linux-x86_64");
    // An error case only needs its expected text to appear somewhere in the message.
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
    // The outer result is whether the manifest was read, the inner optional whether it offers
    // anything.
    ASSERT_EQ(r->has_value(), c.offer.has_value()) << c.text;
    if (c.offer) {
      EXPECT_EQ((updater::Offer{(*r)->version, (*r)->notes}), *c.offer) << c.text;
      // Every accepted case carries the same platform entry, so its url and signature are fixed.
      EXPECT_EQ((*r)->url, "https://h/r");
      EXPECT_EQ((*r)->signature, "c2ln");
    }
  }
}

// ---- keys and signatures ----------------------------------------------------

TEST(UpdaterSignature, VerifiesBothFormsAndRefusesEverythingElse) {
  // The other signer has its own key and id, for signatures the update key must refuse.
  const Signer signer;
  const Signer other;
  const auto key = updater::read_public_key(signer.public_key());
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->id, signer.id);
  // Whitespace around the outer Base64 is accepted.
  EXPECT_EQ(updater::read_public_key(" " + signer.public_key() + "\n").ok(), true);

  // The s literal keeps the embedded NUL and everything after it, so verification must cover the
  // full length rather than stop at a C string's end.
  const std::string data = "the release\0with a NUL"s;
  struct Case {
    std::string what;
    std::string signature;
    std::string data;
    std::string error;  // empty: verifies
  };
  // The last two cases differ in what is wrong: another key under our id only fails the signature
  // check, while our signature under another id is refused with both ids named in the message.
  const std::vector<Case> cases = {
      {"prehashed", signer.sign(data, true), data, ""},
      {"plain", signer.sign(data, false), data, ""},
      {"other bytes", signer.sign(data + "!"), data, "does not match"},
      {"one byte changed", signer.sign(data), "The release\0with a NUL"s, "does not match"},
      {"truncated bytes", signer.sign(data), data.substr(0, 10), "does not match"},
      {"another key under our id", other.sign_as(data, signer.id), data, "does not match"},
      {"another key id", signer.sign_as(data, other.id), data,
       "signed with key " + updater::key_id_text(other.id) + ", not with the update key " +
           updater::key_id_text(signer.id)},
  };
  for (const Case& c : cases) {
    const auto sig = updater::read_signature(c.signature);
    ASSERT_TRUE(sig.ok()) << c.what << ": " << sig.error();
    // verify covers the file's bytes only; the signed trusted comment is the subject of the next
    // test.
    const Status st = updater::verify(c.data, *sig, *key);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.what;
      EXPECT_NE(st.error().find(c.error), std::string::npos) << c.what << ": " << st.error();
    }
  }
}

// The trusted comment, signed over the file's signature, must name the
// offered version as one of its words.
TEST(UpdaterSignature, TheTrustedCommentMustNameTheOfferedVersion) {
  const Signer signer;
  const Signer other;
  const auto key = updater::read_public_key(signer.public_key());
  ASSERT_TRUE(key.ok()) << key.error();
  const std::string data = "the release";
  // A comment shown in place of the one that was signed.
  const auto swapped = [&](const std::string& signed_comment, const std::string& shown) {
    std::string text = unb64(signer.sign(data, true, signed_comment));
    text.replace(text.find(signed_comment), signed_comment.size(), shown);
    return b64(text);
  };
  struct Case {
    std::string what;
    std::string signature;
    std::string version;
    std::string error;  // empty: accepted
  };
  // The version must stand as its own word beginning with version:, where words are split on
  // spaces and tabs, must appear exactly once, and must equal the offered text character for
  // character: v1.1.0 is refused although it compares equal to 1.1.0. Plain signatures carry a
  // trusted comment just as prehashed ones do.
  const std::vector<Case> cases = {
      {"the tool's words and the version", signer.sign(data), "1.1.0", ""},
      {"the version alone", signer.sign(data, true, "version:1.1.0"), "1.1.0", ""},
      {"words apart by tabs and spaces", signer.sign(data, true, " \tfile:x\t\tversion:2.0.0-rc.1+7  "), "2.0.0-rc.1+7",
       ""},
      {"a plain signature", signer.sign(data, false, "version:1.1.0"), "1.1.0", ""},
      {"an older version", signer.sign(data, true, "timestamp:1\tversion:1.0.5"), "9.9.9",
       "the update's signature is for version 1.0.5, but the manifest offers version 9.9.9"},
      {"a version written otherwise", signer.sign(data, true, "version:v1.1.0"), "1.1.0", "is for version v1.1.0"},
      {"a longer version", signer.sign(data, true, "version:1.1.0.1"), "1.1.0", "is for version 1.1.0.1"},
      {"a version inside a word", signer.sign(data, true, "file:version:1.1.0"), "1.1.0", "names no version"},
      {"no version", signer.sign(data, true, "timestamp:1\tfile:drawlyne"), "1.1.0", "names no version"},
      {"two versions", signer.sign(data, true, "version:1.1.0 version:1.0.0"), "1.1.0", "more than one version"},
      {"no trusted comment", signer.sign(data, true, std::nullopt), "1.1.0", "no signed trusted comment"},
      {"a comment that was not signed", swapped("version:1.0.5", "version:1.1.0"), "1.1.0",
       "the trusted comment of the update's signature does not match the update key"},
      {"a comment signed by another key", other.sign_as(data, signer.id, true, "version:1.1.0"), "1.1.0",
       "does not match the update key"},
      {"another key id", signer.sign_as(data, other.id, true, "version:1.1.0"), "1.1.0",
       "signed with key " + updater::key_id_text(other.id)},
  };
  for (const Case& c : cases) {
    const auto sig = updater::read_signature(c.signature);
    ASSERT_TRUE(sig.ok()) << c.what << ": " << sig.error();
    // verify_version takes no file bytes: it checks the signed comment against the update key and
    // the offered version.
    const Status st = updater::verify_version(*sig, *key, c.version);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.error();
    } else {
      ASSERT_FALSE(st.ok()) << c.what;
      EXPECT_NE(st.error().find(c.error), std::string::npos) << c.what << ": " << st.error();
    }
  }
}

TEST(UpdaterSignature, ReadsKeyAndSignatureTextsStrictly) {
  // Payloads of the right sizes with filler bytes: 2 + 8 + 32 = 42 for a key and 2 + 8 + 64 = 74
  // for a signature.
  const std::string payload_key = "Ed" + std::string(8, 'i') + std::string(32, 'k');
  const std::string payload_sig = "ED" + std::string(8, 'i') + std::string(64, 's');
  struct Case {
    std::string text;  // before the outer Base64, unless raw
    bool raw;
    std::string key_error;
    std::string sig_error;
  };
  // Both readers check the payload length before the algorithm tag. The EC payload is 42 bytes, so
  // the key reader gets as far as the tag while the signature reader stops at the size; the Xx
  // signature payload is the reverse case.
  const std::vector<Case> cases = {
      {"not base64 at all!", true, "is not Base64", "is not Base64"},
      {"only one line", false, "has no second line", "has no second line"},
      {"c\nnot*base64\n", false, "no Base64 on its second line", "no Base64 on its second line"},
      {"c\n" + b64(payload_key.substr(0, 41)) + "\n", false, "holds 41 bytes instead of 42", "holds 41 bytes"},
      {"c\n" + b64("EC" + payload_key.substr(2)) + "\n", false, "not an Ed25519 key", "holds 42 bytes instead of 74"},
      {"c\n" + b64("Xx" + payload_sig.substr(2)) + "\n", false, "holds 74 bytes instead of 42",
       "not an Ed25519 signature"},
  };
  for (const Case& c : cases) {
    // Raw cases skip the outer Base64, so it is the outer decoding itself that fails.
    const std::string text = c.raw ? c.text : b64(c.text);
    const auto key = updater::read_public_key(text);
    ASSERT_FALSE(key.ok()) << c.text;
    EXPECT_NE(key.error().find(c.key_error), std::string::npos) << c.text << " -> " << key.error();
    const auto sig = updater::read_signature(text);
    ASSERT_FALSE(sig.ok()) << c.text;
    EXPECT_NE(sig.error().find(c.sig_error), std::string::npos) << c.text << " -> " << sig.error();
  }
  // Wrapped Base64, Windows line ends and a missing final line feed are read alike.
  std::string wrapped = b64("comment\n" + b64(payload_key) + "\n");
  // A line break after 76 characters, the width at which Base64 is usually wrapped.
  wrapped.insert(76, "\n");
  EXPECT_TRUE(updater::read_public_key(wrapped).ok());
  EXPECT_TRUE(updater::read_public_key(b64("comment\r\n" + b64(payload_key) + "\r\n")).ok());
  // No line feed after the second line.
  EXPECT_TRUE(updater::read_signature(b64("comment\n" + b64(payload_sig))).ok());
}

// The release procedure of the README: keys and signatures of the minisign tool.
TEST(UpdaterSignature, AcceptsTheSigningToolsKeysAndSignatures) {
  // This test runs the minisign program through a shell, so it needs minisign on the PATH.
  TempDir dir;
  const std::string release = "#!/bin/sh\necho 1.1.0\n";
  write_file(dir / "drawlyne", release);
  const std::string tool = "cd '" + dir.str() + "' && minisign ";
  // -G -W makes a key pair without a password; -S signs and writes drawlyne.minisig, which is
  // prehashed; -l makes a legacy signature of the plain bytes; -t sets the trusted comment the
  // README asks for.
  ASSERT_EQ(std::system((tool + "-G -W -p key.pub -s key.sec >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((tool + "-S -s key.sec -m drawlyne >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((tool + "-S -l -s key.sec -m drawlyne -x drawlyne.legacy >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((tool + "-S -s key.sec -m drawlyne -x drawlyne.release "
                                "-t \"timestamp:$(date +%s) file:drawlyne version:1.1.0\" >/dev/null")
                            .c_str()),
            0);

  const std::string pub = read_file(dir / "key.pub");
  // A key file has a fixed size, so its outer Base64 has one too.
  EXPECT_EQ(b64(pub).size(), 152u);
  const auto key = updater::read_public_key(b64(pub));
  ASSERT_TRUE(key.ok()) << key.error();
  // The tool prints the id without leading zeros.
  std::string id = updater::key_id_text(key->id);
  // The clamp to size - 1 keeps at least one digit; for an id printed as 000F... the first three
  // characters are erased.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(pub.find("public key " + id + "\n"), std::string::npos) << pub;
  for (const char* file : {"drawlyne.minisig", "drawlyne.legacy"}) {
    const auto sig = updater::read_signature(b64(read_file(dir / file)));
    ASSERT_TRUE(sig.ok()) << file << ": " << sig.error();
    EXPECT_EQ(sig->prehashed, std::string_view(file) == "drawlyne.minisig") << file;
    EXPECT_TRUE(updater::verify(release, *sig, *key).ok()) << file;
    // One extra space after the release must already fail.
    EXPECT_FALSE(updater::verify(release + " ", *sig, *key).ok()) << file;
    // The tool's own trusted comment is signed, but names no version.
    const Status bound = updater::verify_version(*sig, *key, "1.1.0");
    ASSERT_FALSE(bound.ok()) << file;
    EXPECT_NE(bound.error().find("names no version"), std::string::npos) << bound.error();
  }
  // A release signed as the README says names its version.
  const auto release_sig = updater::read_signature(b64(read_file(dir / "drawlyne.release")));
  ASSERT_TRUE(release_sig.ok()) << release_sig.error();
  EXPECT_TRUE(updater::verify(release, *release_sig, *key).ok());
  const Status bound = updater::verify_version(*release_sig, *key, "1.1.0");
  EXPECT_TRUE(bound.ok()) << bound.error();
  EXPECT_FALSE(updater::verify_version(*release_sig, *key, "9.9.9").ok());
}

TEST(UpdaterSignature, PrintsKeyIdsAsTheSigningToolDoes) {
  // The eight bytes are printed from last to first in uppercase hex, the id read as a
  // little-endian 64-bit number.
  EXPECT_EQ(updater::key_id_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}), "EFCDAB8967452301");
}

// ---- settings ---------------------------------------------------------------

TEST(UpdaterSettings, NamesThisPlatform) {
  // built_in is what the product ships: target linux, the arch of the build from the compiler's
  // macros, and the running version.
  const auto s = updater::UpdateSettings::built_in();
  EXPECT_EQ(s.target, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(s.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(s.arch, "aarch64");
#endif
  EXPECT_EQ(s.running_version, "1.0.8");
}

// check and install must refuse the same settings with the same message, and install must do so
// without calling the restart.
TEST(UpdaterSettings, RefusesAChannelItCannotUse) {
  const Signer signer;
  struct Case {
    std::string endpoint;
    std::string pubkey;
    std::string error;
  };
  // A blank endpoint or a blank key each counts as no channel at all. The last case gives a
  // well-formed address with a key text that does not read as a key.
  const std::vector<Case> cases = {
      {"", "", "no release channel"},
      {"https://updates.example/updates/{{target}}-{{arch}}/latest.json", " ", "no release channel"},
      {"  ", signer.public_key(), "no release channel"},
      {"http://updates.example/latest.json", signer.public_key(), "is not an https address"},
      {"file:///etc/passwd", signer.public_key(), "is not an https address"},
      {"https://", signer.public_key(), "is not an address"},
      {"https://updates.example/latest.json", "bm90IGEga2V5", "the update key"},
  };
  for (const Case& c : cases) {
    updater::UpdateSettings s;
    s.endpoint = c.endpoint;
    s.pubkey = c.pubkey;
    // A path that does not exist, so nothing on disk can be touched even if a case gets further
    // than it should.
    s.executable = "/nonexistent/drawlyne";
    const auto checked = updater::check(s);
    ASSERT_FALSE(checked.ok()) << c.endpoint;
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.endpoint << " -> " << checked.error();
    bool restarted = false;
    const Status installed = updater::install(s, [&](const fs::path&) {
      restarted = true;
      return ok_status();
    });
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), checked.error());
    EXPECT_FALSE(restarted);
  }
  // The template is filled before it is read.
  updater::UpdateSettings s;
  // updater() fills {{target}} with linux and {{arch}} with the settings' arch before the address
  // is read.
  s.endpoint = "https://updates.example/updates/{{target}}-{{arch}}/latest.json";
  s.pubkey = signer.public_key();
  s.arch = "aarch64";
  const auto checker = updater::imp::updater(s);
  ASSERT_TRUE(checker.ok()) << checker.error();
  EXPECT_EQ(checker->manifest_url(), "https://updates.example/updates/linux-aarch64/latest.json");
}

TEST(UpdaterSettings, KnowsTheSystemsOwnFolders) {
  // The paths named here count as system-wide once .. is resolved, while /usrx and a usr folder
  // below another folder do not.
  for (const char* p :
       {"/usr/bin/drawlyne", "/usr/lib/drawlyne/drawlyne", "/bin/drawlyne", "/sbin/x", "/usr/../usr/bin/x"}) {
    EXPECT_TRUE(updater::system_wide(p)) << p;
  }
  for (const char* p : {"/usr/local/bin/drawlyne", "/home/u/.local/bin/drawlyne", "/opt/drawlyne/drawlyne",
                        "/usrx/bin/drawlyne", "/tmp/usr/bin/drawlyne"}) {
    EXPECT_FALSE(updater::system_wide(p)) << p;
  }
}

// ---- against a loopback release channel -------------------------------------

// The system calls of the replacement, one of which a case may fail.
struct FailingIo : files::Io {
  // A nonzero field makes its call fail every time with that errno; zero forwards to the real
  // system call.
  int open_error = 0, write_error = 0, rename_error = 0;
  int open(const char* path, int flags, mode_t mode) override {
    // The comma expression sets errno and yields -1, the way the failing system call itself
    // reports.
    if (open_error != 0) return errno = open_error, -1;
    return files::Io::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (write_error != 0) return errno = write_error, -1;
    return files::Io::write(fd, data, size);
  }
  int rename(const char* from, const char* to) override {
    if (rename_error != 0) return errno = rename_error, -1;
    return files::Io::rename(from, to);
  }
};

// Runs a program to its end; its exit status.
int run(const fs::path& program, const std::vector<std::string>& args) {
  // all owns the strings for the whole spawn; argv only points into them and ends with the null
  // pointer exec requires.
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // -1 stands for a program that could not be started or that ended by a signal, so callers only
  // ever compare real exit codes.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh folder, server, signer and old copy at dir_/app/drawlyne with mode 0755.
class UpdaterChannel : public ::testing::Test {
 protected:
  UpdaterChannel() {
    write_file(exe_, std::string(kOld));
    fs::permissions(exe_, fs::perms(0755));
  }

  std::string manifest_path() const {
    return "/updates/linux-" + updater::UpdateSettings::build_arch() + "/latest.json";
  }

  updater::UpdateSettings settings() const {
    updater::UpdateSettings s;
    // The updater fills the template with linux and this build's arch, the same path manifest_path
    // routes.
    s.endpoint = server_.url("/updates/{{target}}-{{arch}}/latest.json");
    s.pubkey = signer_.public_key();
    // The server's own certificate authority; TLS succeeds only through this file, and clearing it
    // makes the untrusted-certificate case.
    s.ca_file = server_.ca_file();
    s.executable = exe_;
    s.max_download_bytes = limit_;
    // Roomy: a TLS handshake of a sanitized client and server on a loaded
    // machine can keep the first byte away for seconds. The cases about a
    // silent server shorten the stall limit themselves.
    s.connect_timeout = std::chrono::seconds(60);
    s.stall_timeout = std::chrono::seconds(60);
    s.manifest_timeout = std::chrono::seconds(120);
    s.download_timeout = std::chrono::seconds(120);
    return s;
  }

  // Publishes `version` with a download at `url`, signed by `signature`.
  void publish(const std::string& version, const std::string& url, const std::string& signature,
               std::optional<std::string> notes = std::nullopt) {
    jsonio::Value m = jsonio::Value::object();
    m["version"] = version;
    if (notes) m["notes"] = *notes;
    // Only this build's platform key is published, so the manifest has an entry for the platform
    // the updater asks for.
    m["platforms"]["linux-" + updater::UpdateSettings::build_arch()] = {{"url", url}, {"signature", signature}};
    server_.route(manifest_path(), {200, jsonio::compact(m)});
  }

  // A newer release whose download serves `reply`, signed over `release_`.
  void publish_release(HttpsServer::Reply reply) {
    server_.route("/release/drawlyne", std::move(reply));
    // The signature is always over release_, whatever the reply serves, so a truncated, padded or
    // redirected body must still match these bytes to install.
    publish("1.1.0", server_.url("/release/drawlyne"), signer_.sign(release_));
  }

  // Installs with a restart that runs the new copy, as the product's does.
  Status install(const updater::UpdateSettings& s, files::Io& io = files::real_io()) {
    return updater::install(
        s,
        [&](const fs::path& exe) {
          restarted_.push_back(exe);
          // The release is the system's shell, asked to leave a mark.
          const std::string mark = "echo started \"$@\" > '" + marker_.string() + "'";
          // A nonzero exit of the new copy becomes a failure of the restart.
          if (run(exe, {"-c", mark, "drawlyne", "--updated"}) != 0) return Status(fail("the new copy failed"));
          return ok_status();
        },
        io);
  }

  void expect_untouched(const std::string& what) {
    EXPECT_TRUE(read_file(exe_) == kOld) << what;  // a binary would flood the report
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755)) << what;
    // The copy alone: no temporary or partial file may remain beside it.
    EXPECT_EQ(folder_entries(exe_.parent_path()), std::vector<std::string>{"drawlyne"}) << what;
    EXPECT_TRUE(restarted_.empty()) << what;
    EXPECT_FALSE(fs::exists(marker_)) << what;
  }

  static constexpr std::string_view kOld = "#!/bin/sh\necho old\n";
  // Members are built in declaration order: server_ needs dir_, and limit_ and over_limit_ need
  // release_ above them.
  TempDir dir_;
  HttpsServer server_{dir_.path()};
  Signer signer_;
  fs::path exe_ = dir_ / "app" / "drawlyne";
  fs::path marker_ = dir_ / "started";
  // A real program for this computer.
  std::string release_ = read_file("/bin/sh");
  // 4096 bytes of room: the real release fits, while the cases that add 5000 bytes exceed the
  // limit by 904.
  uint64_t limit_ = release_.size() + 4096;
  std::string over_limit_ = "the update is larger than the limit of " + std::to_string(limit_) + " bytes";
  std::vector<fs::path> restarted_;
};

TEST_F(UpdaterChannel, NoNewerReleaseOffersNothingAndInstallsNothing) {
  // Same version as the running one. The download is routed anyway, so a hit count of 0 shows
  // install stopped at the manifest.
  publish("1.0.8", server_.url("/release/drawlyne"), signer_.sign(release_), "same");
  server_.route("/release/drawlyne", {200, release_});

  const auto checked = updater::check(settings());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_FALSE(checked->has_value());

  const Status installed = install(settings());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "no update");
  expect_untouched("no update");
  EXPECT_EQ(server_.hits("/release/drawlyne"), 0);
}

TEST_F(UpdaterChannel, OffersANewerReleaseWithOrWithoutNotes) {
  publish("1.1.0", server_.url("/release/drawlyne"), signer_.sign(release_));
  const auto bare = updater::check(settings());
  ASSERT_TRUE(bare.ok()) << bare.error();
  ASSERT_TRUE(bare->has_value());
  EXPECT_EQ((*bare)->serialize(), R"({"version":"1.1.0","notes":null})");

  // A pre-release of 2.0.0 is still newer than 1.0.8 and is offered, notes and all.
  publish("2.0.0-beta.1", server_.url("/release/drawlyne"), signer_.sign(release_), "Lighter");
  const auto noted = updater::check(settings());
  ASSERT_TRUE(noted.ok()) << noted.error();
  EXPECT_EQ(*noted, (updater::Offer{"2.0.0-beta.1", "Lighter"}));
  EXPECT_EQ(server_.hits("/release/drawlyne"), 0);  // checking downloads nothing
}

TEST_F(UpdaterChannel, CheckFailsWhenTheManifestCannotBeHad) {
  struct Case {
    std::string what;
    std::function<void(updater::UpdateSettings&)> set_up;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the server's certificate is not trusted", [](auto& s) { s.ca_file.clear(); }, "could not be fetched"},
      {"the server stops answering",
       [&](auto& s) {
         s.stall_timeout = std::chrono::seconds(1);
         server_.route(manifest_path(), {200, "", Kind::Silent});
       },
       "the release manifest could not be fetched: the server sent nothing for 1 second"},
      {"the manifest is too large",
       [&](auto& s) {
         s.max_manifest_bytes = 100;
         // 101 spaces and {} make 103 bytes, over the 100-byte limit, although the text would
         // parse as JSON.
         server_.route(manifest_path(), {200, std::string(101, ' ') + "{}"});
       },
       "the release manifest is larger than the limit of 100 bytes"},
      {"a redirect to plain http",
       [&](auto&) {
         // A redirect away from https is not followed.
         server_.route(manifest_path(),
                       {302, "", Kind::Whole, "http://127.0.0.1:" + std::to_string(server_.port()) + "/m"});
       },
       "could not be fetched"},
      {"no manifest there",
       [&](auto&) {
         server_.route(manifest_path(), {404, "gone"});
       },
       "404"},
      {"the manifest is no JSON",
       [&](auto&) {
         server_.route(manifest_path(), {200, "<html>"});
       },
       "not valid"},
  };
  for (const Case& c : cases) {
    // Published again each round, so a manifest route a previous case replaced is restored before
    // this case changes it.
    publish("1.1.0", server_.url("/release/drawlyne"), signer_.sign(release_));
    auto s = settings();
    c.set_up(s);
    const auto checked = updater::check(s);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << c.what << ": " << checked.error();
  }
}

TEST_F(UpdaterChannel, EveryFailedInstallLeavesTheCopyAsItWas) {
  struct Case {
    std::string what;
    std::function<void(updater::UpdateSettings&, FailingIo&)> set_up;
    std::string error;
  };
  const std::string url = server_.url("/release/drawlyne");
  const Signer stranger;
  const std::vector<Case> cases = {
      {"a wrong signature",
       [&](auto&, auto&) {
         server_.route("/release/drawlyne", {200, release_});
         publish("1.1.0", url, signer_.sign(release_ + "extra"));
       },
       "the update's signature does not match the update key"},
      {"a wrong key id",
       [&](auto&, auto&) {
         server_.route("/release/drawlyne", {200, release_});
         publish("1.1.0", url, stranger.sign(release_));
       },
       "signed with key " + updater::key_id_text(stranger.id)},
      {"an unreadable signature",
       [&](auto&, auto&) {
         server_.route("/release/drawlyne", {200, release_});
         publish("1.1.0", url, "not a signature");
       },
       "the update's signature is not Base64"},
      {"a truncated download",
       [&](auto&, auto&) {
         publish_release({200, release_, Kind::Truncated});
       },
       "the update could not be fetched"},
      {"a download cut short without a length",
       [&](auto&, auto&) {
         // Without a length the transfer cannot tell the 20 bytes from a whole body, so only the
         // signature check catches it.
         server_.route("/release/drawlyne", {200, release_.substr(0, 20), Kind::Unsized});
         publish("1.1.0", url, signer_.sign(release_));
       },
       "does not match"},
      {"a download over the limit it announces",
       [&](auto&, auto&) {
         // 5000 extra bytes exceed limit_ whether the length is announced up front, here, or only
         // found while reading, in the next case.
         publish_release({200, release_ + std::string(5000, '#')});
       },
       over_limit_},
      {"a download over the limit it does not announce",
       [&](auto&, auto&) {
         publish_release({200, release_ + std::string(5000, '#'), Kind::Unsized});
       },
       over_limit_},
      {"a server that stops answering",
       [&](auto& s, auto&) {
         s.stall_timeout = std::chrono::seconds(1);
         publish_release({200, release_, Kind::Stalled});
       },
       "the update could not be fetched: the server sent nothing for 1 second"},
      {"a download refused by the server",
       [&](auto&, auto&) {
         publish_release({403, "no"});
       },
       "403"},
      {"a download over plain http",
       [&](auto&, auto&) {
         // The manifest itself names an http address for the download.
         publish("1.1.0", "http://127.0.0.1:" + std::to_string(server_.port()) + "/release/drawlyne",
                 signer_.sign(release_));
       },
       "the update could not be fetched"},
      {"a redirect to plain http",
       [&](auto&, auto&) {
         publish_release({301, "", Kind::Whole, "http://127.0.0.1:" + std::to_string(server_.port()) + "/x"});
       },
       "the update could not be fetched"},
      {"a read-only folder",
       [&](auto&, FailingIo& io) {
         publish_release({200, release_});
         // The error carries the system's text and the errno, here 30 for EROFS on Linux.
         io.open_error = EROFS;
       },
       "could not be written over \"" + exe_.string() + "\": Read-only file system (os error 30)"},
      {"a full disk",
       [&](auto&, FailingIo& io) {
         publish_release({200, release_});
         io.write_error = ENOSPC;
       },
       "No space left on device (os error 28)"},
      {"a rename the system refuses",
       [&](auto&, FailingIo& io) {
         publish_release({200, release_});
         io.rename_error = EACCES;
       },
       "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    // A fresh FailingIo per case, so an injected error never carries into the next one.
    FailingIo io;
    auto s = settings();
    c.set_up(s, io);
    const Status installed = install(s, io);
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.what << ": " << installed.error();
    expect_untouched(c.what);
  }
}

TEST_F(UpdaterChannel, AGoodSignatureReplacesTheExecutableAndStartsIt) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "plain");
    // Reset each round, since the previous round replaced the copy and left a marker.
    write_file(exe_, std::string(kOld));
    // 0750 differs from the fixture's 0755, so matching it afterwards shows the mode is taken from
    // the old copy.
    fs::permissions(exe_, fs::perms(0750));
    fs::remove(marker_);
    restarted_.clear();
    // The download moved elsewhere on the same secure host.
    server_.route("/release/drawlyne", {302, "", Kind::Whole, server_.url("/release/drawlyne-1.1.0")});
    server_.route("/release/drawlyne-1.1.0", {200, release_});
    publish("1.1.0", server_.url("/release/drawlyne"), signer_.sign(release_, prehashed));

    const Status installed = install(settings());
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(exe_), release_);
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
    EXPECT_EQ(restarted_, std::vector<fs::path>{exe_});
    EXPECT_EQ(read_file(marker_), "started --updated\n");
    EXPECT_EQ(folder_entries(exe_.parent_path()), std::vector<std::string>{"drawlyne"});
  }
}

// The manifest is not signed, so it can offer a validly signed build made for
// another computer, or something that is no program at all: none of them
// replaces the copy, which would no longer start.
TEST_F(UpdaterChannel, OnlyAProgramForThisComputerIsInstalled) {
  // The machine this test runs on, read from its own header as a loader would.
  const std::string own = read_file("/proc/self/exe").substr(0, sizeof(Elf64_Ehdr));
  // e_machine is the 16-bit field at bytes 18 and 19 of the ELF header, read here in little-endian
  // order.
  const uint16_t own_machine = static_cast<uint16_t>(static_cast<unsigned char>(own[18]) |
                                                     static_cast<unsigned char>(own[19]) << 8);
  // Any machine other than AArch64 is taken to be x86-64.
  const bool on_arm = own_machine == EM_AARCH64;
  const std::string here = on_arm ? "AArch64 (64-bit)" : "x86-64 (64-bit)";
  // The release with `bytes` written over it from offset `at`, same length as before.
  const auto patched = [&](size_t at, std::string bytes) {
    std::string out = release_;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  // A 16-bit value as two little-endian bytes, the layout of the header fields being patched.
  const auto half = [](uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  // The same header in the other byte order: e_type and e_machine swapped.
  const auto big_endian = [&] {
    // Offsets 16 and 18 are e_type and e_machine right after the 16-byte identification; swapping
    // their bytes keeps the values they stand for under the new byte order.
    std::string out = patched(EI_DATA, {ELFDATA2MSB});
    std::swap(out[EI_NIDENT], out[EI_NIDENT + 1]);
    std::swap(out[EI_NIDENT + 2], out[EI_NIDENT + 3]);
    return out;
  };
  struct Case {
    std::string what;
    std::string release;
    std::string error;  // empty: installs
  };
  // Every case is validly signed, so only the check of the file's header can refuse it. The last
  // case relies on /bin/sh being an ELF executable for this computer.
  const std::vector<Case> cases = {
      {"another machine's build", patched(EI_NIDENT + 2, half(on_arm ? EM_X86_64 : EM_AARCH64)),
       "the update is a program for " + std::string(on_arm ? "x86-64 (64-bit)" : "AArch64 (64-bit)") +
           ", but this computer runs " + here},
      {"a 32-bit build", patched(EI_CLASS, {ELFCLASS32}),
       "the update is a program for " + here.substr(0, here.find(' ')) + " (32-bit), but this computer runs " + here},
      {"a big-endian build", big_endian(), "(64-bit, big-endian), but this computer runs " + here},
      {"a script", "#!/bin/sh\necho hello\n", "the update is not a program for this computer"},
      {"a header cut short", release_.substr(0, 10), "the update is not a program for this computer"},
      {"a header cut short past the machine", release_.substr(0, 40), "the update is not a program for this computer"},
      {"an object file", patched(EI_NIDENT, half(ET_REL)),
       "the update is not a program for this computer: it is an object file, not an executable"},
      {"a core dump", patched(EI_NIDENT, half(ET_CORE)), "it is a core dump, not an executable"},
      {"this computer's build", release_, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.route("/release/drawlyne", {200, c.release});
    publish("1.1.0", server_.url("/release/drawlyne"), signer_.sign(c.release));
    const Status installed = install(settings());
    if (!c.error.empty()) {
      ASSERT_FALSE(installed.ok());
      EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
      expect_untouched(c.what);
      continue;
    }
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(exe_), release_);
    EXPECT_EQ(read_file(marker_), "started --updated\n");
  }
}

// The manifest is not signed: an older signed release offered as a newer
// version is refused before it is downloaded, and a release signed for the
// version offered installs.
TEST_F(UpdaterChannel, AnOlderReleaseOfferedAsNewerIsRefused) {
  const std::string older = "#!/bin/sh\necho 1.0.5\n";
  // Honestly signed, but for 1.0.5, and offered as 9.9.9.
  server_.route("/release/old", {200, older});
  publish("9.9.9", server_.url("/release/old"), signer_.sign(older, true, "timestamp:1\tfile:drawlyne\tversion:1.0.5"));
  const Status refused = install(settings());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the update's signature is for version 1.0.5, but the manifest offers version 9.9.9");
  expect_untouched("an older release");
  // The version is checked against the signature before the download is fetched.
  EXPECT_EQ(server_.hits("/release/old"), 0);

  server_.route("/release/drawlyne", {200, release_});
  // The same version signed into the trusted comment installs, even though 9.9.9 is not a real
  // release number.
  publish("9.9.9", server_.url("/release/drawlyne"), signer_.sign(release_, true, "timestamp:1\tversion:9.9.9"));
  const Status installed = install(settings());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(exe_), release_);
  EXPECT_EQ(restarted_, std::vector<fs::path>{exe_});
}

// A client that hangs up in the middle of a long reply (here the update, over
// its size limit) leaves the server serving, and this process running.
TEST_F(UpdaterChannel, ADownloadAbandonedMidwayLeavesTheServerServing) {
  // 32 << 20 adds 32 MiB of padding, far beyond limit_, so the client hangs up long before the
  // body ends.
  publish_release({200, release_ + std::string(32 << 20, '#')});
  // Three rounds show the server takes new connections after each abandoned reply.
  for (int i = 0; i < 3; ++i) {
    const Status installed = install(settings());
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find(over_limit_), std::string::npos) << installed.error();
  }
  expect_untouched("abandoned downloads");
  // A check after the abandoned downloads still reaches the server and gets the offer.
  const auto checked = updater::check(settings());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked->has_value());
}

TEST_F(UpdaterChannel, AFailedRestartSaysTheUpdateIsInstalled) {
  publish_release({200, release_});
  // The restart passed here always fails, after the copy was already replaced.
  const Status installed = updater::install(settings(), [](const fs::path&) { return Status(fail("exec failed")); });
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "the update is installed, but the new copy did not start: exec failed");
  EXPECT_EQ(read_file(exe_), release_);
}

TEST_F(UpdaterChannel, ACopyThatCannotReplaceItselfIsRefusedBeforeDownloading) {
  publish_release({200, release_});
  if (geteuid() == 0) {
    // Root writes everywhere; another user's copy is what a system-wide install looks like here.
    ASSERT_EQ(::chown(exe_.c_str(), 65534, 65534), 0);
    const Status installed = install(settings());
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "this copy cannot replace itself: \"" + exe_.string() + "\" belongs to another user");
    // Ownership goes back to root before the folder is checked and removed.
    ASSERT_EQ(::chown(exe_.c_str(), 0, 0), 0);
  } else {
    // A read-only folder, so this user cannot create or rename anything beside the copy.
    fs::permissions(exe_.parent_path(), fs::perms(0555));
    const Status installed = install(settings());
    // Restored before any assertion, so a failing one cannot leave a folder the TempDir is unable
    // to remove.
    fs::permissions(exe_.parent_path(), fs::perms(0755));
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find("cannot be written: Permission denied"), std::string::npos) << installed.error();
  }
  expect_untouched("cannot replace itself");
  // The copy is found unable to replace itself before anything is downloaded.
  EXPECT_EQ(server_.hits("/release/drawlyne"), 0);
}

TEST_F(UpdaterChannel, LeftoversOfAnInterruptedInstallAreCleared) {
  // A file named like an install's temporary, left in the copy's folder as if an earlier install
  // had stopped midway.
  const fs::path leftover = exe_.parent_path() / ".drawlyne.drawlyne-update-999999999-0";
  write_file(leftover, "half");
  publish_release({200, release_});
  const Status installed = install(settings());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(folder_entries(exe_.parent_path()), std::vector<std::string>{"drawlyne"});
}

// The production restart, in a child process so that the test survives it.
TEST(UpdaterRestart, ExecInPlaceRunsTheNewCopyWithThisProcesssArguments) {
  TempDir dir;
  const fs::path marker = dir / "args";
  const fs::path exe = dir / "new";
  write_file(exe, "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
  fs::permissions(exe, fs::perms(0755));

  // /proc/self/cmdline holds the arguments separated by NULs with a final NUL, and this joins all
  // but the first with spaces. For "t\0--a\0b\0" start goes 1, 5, 7 and the result is "--a b"; the
  // loop ends when start + 1 reaches the size.
  const std::string own_args = [] {
    std::string all = read_file("/proc/self/cmdline");
    std::string out;
    size_t start = all.find('\0');  // past argv[0]
    while (start != std::string::npos && start + 1 < all.size()) {
      const size_t end = all.find('\0', start + 1);
      if (!out.empty()) out += ' ';
      out += all.substr(start + 1, end - start - 1);
      start = end;
    }
    return out;
  }();

  // exec_in_place replaces the calling process, so it is tried in a child and the test waits for
  // it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)updater::exec_in_place(exe);
    // Reached only if the exec returned; _exit ends the child without running the test framework's
    // exit handlers, and 99 differs from the script's 0.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The script echoes "$@" with spaces between the arguments, so it matches own_args followed by a
  // line feed.
  EXPECT_EQ(read_file(marker), own_args + "\n");

  // A copy that cannot run is answered, and this process goes on.
  const Status missing = updater::exec_in_place(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace drawlyne
