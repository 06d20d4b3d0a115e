#pragma once
// Update checks and installs over the maker's release channel.
//
// The channel is an HTTPS address template for a JSON release manifest,
//   {"version": "1.2.0", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// and an Ed25519 public key. A release is offered when its version is newer
// than this program's by semantic-version order; installing downloads the
// platform's executable, checks its signature against the key, writes it over
// the running executable and starts it in this process's place. Nothing is
// written unless the signature matches and the download is a program for the
// processor this one runs on (the manifest is not signed, so it could name
// another platform's build), and every failure leaves the running copy as it
// was.
//
// Keys and signatures are two-line texts, each held as one standard Base64
// text: a comment line, then Base64 of a two-byte algorithm tag, an eight-byte
// key id and the key (32 bytes, tag "Ed") or the signature (64 bytes; "Ed"
// signs the file itself, "ED" its BLAKE2b-512 hash). A signature's third
// and fourth lines, its trusted comment and the signature over it, must name
// the manifest's version (see `verify_version`): the manifest itself is not
// signed, so without that an older signed release could be offered as new.
//
// Everything here blocks on the network and runs on a background thread; no
// state of the application is touched. Errors are English texts, passed to the
// caller untranslated.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/files.h"
#include "rules/jsonio.h"
#include "rules/result.h"

namespace drawlyne::updater {

/// The version of this program, which an offer must exceed.
inline constexpr std::string_view kRunningVersion = "1.0.8";

/// What "update_check" answers when a newer release is offered.
struct Offer {
  std::string version;               // as the manifest gives it
  std::optional<std::string> notes;  // none when the manifest gives none

  /// {"version": ..., "notes": text or null}, in that order.
  jsonio::Value to_json() const;
  /// `to_json` without white space.
  std::string serialize() const;

  bool operator==(const Offer&) const = default;
};

/// Where releases come from, and how far a transfer may go.
struct UpdateSettings {
  /// Address template of the manifest; "{{target}}" and "{{arch}}" are filled
  /// with `target` and `arch`. Empty: this build has no release channel.
  std::string endpoint;
  /// Base64 of the two-line public-key text. Empty: no release channel.
  std::string pubkey;
  std::string running_version{kRunningVersion};
  std::string target = "linux";
  std::string arch = build_arch();
  /// The executable to replace; empty means the running one.
  std::filesystem::path executable;

  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_download_bytes = uint64_t{256} << 20;
  std::chrono::seconds connect_timeout{20};
  /// A transfer that moves no byte for this long is given up.
  std::chrono::seconds stall_timeout{30};
  std::chrono::seconds manifest_timeout{60};
  std::chrono::seconds download_timeout{30 * 60};
  /// For tests only: a PEM file of the authorities to trust in place of the
  /// system's. Certificates and host names are verified either way.
  std::string ca_file;

  /// The channel this build was configured with (DRAWLYNE_UPDATE_ENDPOINT,
  /// DRAWLYNE_UPDATE_PUBKEY; empty when none) and the defaults above.
  static UpdateSettings built_in();
  /// "x86_64", "aarch64", ...: the processor this program was built for.
  static std::string build_arch();
};

/// Starts `executable` in place of this process. Returns only on failure.
using Restart = std::function<Status(const std::filesystem::path& executable)>;

/// "update_check": the offer, or none when the manifest offers nothing newer.
/// Errors: no release channel, an unusable endpoint or key, a manifest that
/// cannot be fetched or read, a newer release without a download for this
/// platform.
Result<std::optional<Offer>> check(const UpdateSettings& settings);

/// "update_install": checks as `check` does; with nothing offered the error
/// is "no update". Otherwise refuses a copy that cannot replace itself (a
/// system-wide install, another user's file, a folder it cannot write), then
/// checks that the release's signature names the offered version (see
/// `verify_version`), downloads the release, verifies its signature and puts
/// it in place of the executable (a temporary file beside it, flushed, with
/// the old file's permission bits, renamed over it) once it is known to be a
/// program for this computer (`runs_here`, against /proc/self/exe), and
/// calls `restart` with its path. On any failure before the rename the
/// executable is untouched. Success means `restart` returned success; a
/// failed restart is answered as an error that says the update is installed.
Status install(const UpdateSettings& settings, const Restart& restart, files::Io& io = files::real_io());

/// The production restart: replaces this process's image with `executable`,
/// given this process's own arguments. Returns only on failure.
Status exec_in_place(const std::filesystem::path& executable);

// -- the pieces, exposed for tests --------------------------------------------

/// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
/// and optional build metadata after "+" (ignored in comparisons). A leading
/// "v" is allowed.
struct Version {
  std::array<uint64_t, 3> core{};
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release

  /// Negative, zero or positive as this version sorts before, with or after
  /// `other`.
  int compare(const Version& other) const;
};
std::optional<Version> parse_version(std::string_view text);

/// An Ed25519 public key read from its Base64 two-line text.
struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
Result<PublicKey> read_public_key(std::string_view base64);

/// A signature read from its Base64 text: the two lines above, then, as the
/// signing tool writes them, "trusted comment: <comment>" and Base64 of the
/// 64-byte signature over `sig` followed by the comment.
struct Signature {
  bool prehashed = false;  // tag "ED": the signature covers the BLAKE2b-512 hash
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  /// None when the third and fourth lines are missing or unreadable.
  std::optional<std::string> trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};
Result<Signature> read_signature(std::string_view base64);

/// Success when `data` carries `signature` by `key`; a signature by another
/// key id is refused without checking.
Status verify(std::string_view data, const Signature& signature, const PublicKey& key);

/// Success when the signature's trusted comment is signed by `key` and names
/// `version`: of its words (separated by spaces and tabs) exactly one starts
/// with "version:", and the rest of that word is `version`, byte for byte (no
/// "v" added or dropped). Refuses a signature without a trusted comment, one
/// whose comment does not match its signature, and one naming no version,
/// another version or more than one.
Status verify_version(const Signature& signature, const PublicKey& key, std::string_view version);

/// A key id as the signing tool prints it: 16 upper-case hex digits of the
/// id read as a little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& id);

/// Success when `update`, the start of a downloaded file, is a program that
/// runs where `running` (the start of this program's own file) runs: an ELF
/// executable (position-independent or not) of the same class, byte order and
/// machine. Otherwise the error names what was offered and what runs here,
/// or says the update is no program for this computer at all (a script, a
/// header cut short, an object file).
Status runs_here(std::string_view update, std::string_view running);

/// True for a path in the folders the system's package manager owns (/usr
/// but not /usr/local, /bin, /sbin), which an update must not rewrite.
bool system_wide(const std::filesystem::path& executable);

namespace imp {

/// A release the manifest offers for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the signature text
};

/// The manifest's release when it is newer than `running`; none otherwise.
/// `platform` is "<target>-<arch>"; only a newer release must name it.
Result<std::optional<Release>> read_manifest(std::string_view text, const Version& running, std::string_view platform);

/// The checker of one release channel.
class Checker {
 public:
  /// Fetches the manifest: the release it offers, or none.
  Result<std::optional<Release>> check() const;
  /// Downloads the release and verifies its signature: the verified bytes.
  Result<std::string> download(const Release& release) const;

  const std::string& manifest_url() const { return url_; }

 private:
  friend Result<Checker> updater(const UpdateSettings& settings);
  Checker(const UpdateSettings& settings, std::string url, PublicKey key, Version running)
      : settings_(settings), url_(std::move(url)), key_(key), running_(std::move(running)) {}

  UpdateSettings settings_;
  std::string url_;
  PublicKey key_;
  Version running_;
};

/// Builds the checker: fills the endpoint template, which must be an https
/// address, and reads the public key. Errors: no release channel, a bad
/// endpoint, key or running version.
Result<Checker> updater(const UpdateSettings& settings);

}  // namespace imp
}  // namespace drawlyne::updater
