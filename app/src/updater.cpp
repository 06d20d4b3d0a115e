/*
 * Finds, checks and installs a newer build of the running program from a signed release channel.
 * `imp::updater` makes a `Checker` only from an https endpoint, a readable public key and a
 * semantic running version. `Checker::check` fetches the JSON manifest, and `read_manifest` offers
 * a `Release` only for a strictly newer version that has a download for this platform.
 * `Checker::download` checks that the signature's trusted comment names that version before
 * fetching anything, then verifies the bytes. `install` runs these steps in a fixed order around
 * its own checks, replaces the file, then calls `restart`. The libraries are started once per
 * process.
 */
#include "app/src/updater.h"

#include <curl/curl.h>
#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "rules/unicode.h"

#ifndef DRAWLYNE_UPDATE_ENDPOINT
// Without a build-time value the endpoint stays blank, and `imp::updater` then refuses every check
// and install as having no release channel.
#define DRAWLYNE_UPDATE_ENDPOINT ""
#endif
#ifndef DRAWLYNE_UPDATE_PUBKEY
// A blank key is refused the same way as a blank endpoint.
#define DRAWLYNE_UPDATE_PUBKEY ""
#endif

namespace drawlyne::updater {

namespace fs = std::filesystem;

namespace {

// Temporary files of an install: ".<name>.drawlyne-update-<pid>-<n>".
constexpr files::TempName kTemp{".", ".drawlyne-update-"};

// Decoded payload sizes: a two-byte algorithm tag, an eight-byte key id, then the 32-byte Ed25519
// public key (42 bytes in all) or the 64-byte signature (74 bytes).
constexpr size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// True when the signature library is ready: it must not be used otherwise. A
// failed start of the HTTP client shows when a transfer cannot begin.
bool init_libraries() {
  // Shared by every caller and thread: `call_once` runs both starts exactly once, and a failed
  // sodium start stays failed for the life of the process.
  static std::once_flag once;
  static bool sodium_ready = false;
  std::call_once(once, [] {
    // sodium_init answers 0 on a first start, 1 when already started and -1 on failure, so any
    // non-negative value means ready.
    sodium_ready = sodium_init() >= 0;
    (void)curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  return sodium_ready;
}

// Standard Base64 with padding. White space around the text and line breaks
// inside it (as `base64` wraps its output) are allowed.
std::optional<std::string> from_base64(std::string_view text) {
  // The decoder belongs to the signature library, so nothing is decoded until that library has
  // started.
  if (!init_libraries()) return std::nullopt;
  const std::string t = unicode::trim(text);
  // Four Base64 characters give at most three bytes, so this bounds the output with room to spare:
  // 8 characters fit in 8 / 4 * 3 + 3 = 9 bytes.
  std::string out(t.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Line ends anywhere in the text are skipped. `end` must reach the end of the trimmed text, so
  // any trailing text that is not Base64 refuses the whole text rather than being dropped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), "\r\n", &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != t.data() + t.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The payload of a two-line text held as Base64: its second line decoded,
// which must be `size` bytes long.
Result<std::string> two_line_payload(std::string_view base64, size_t size, std::string_view what) {
  // The outer text is decoded whole first. Its first line is passed over, and lines after the
  // second are ignored here.
  const auto text = from_base64(base64);
  if (!text) return fail(std::string(what) + " is not Base64");
  const size_t first_end = text->find('\n');
  if (first_end == std::string::npos) return fail(std::string(what) + " has no second line");
  std::string_view line = std::string_view(*text).substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  // A Windows line end leaves a '\r', which is dropped before the inner decode.
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto bytes = from_base64(line);
  if (!bytes) return fail(std::string(what) + " holds no Base64 on its second line");
  // The exact size is what lets `read_public_key` and `read_signature` slice the payload at fixed
  // offsets.
  if (bytes->size() != size) {
    return fail(std::string(what) + " holds " + std::to_string(bytes->size()) + " bytes instead of " +
                std::to_string(size));
  }
  return *bytes;
}

// Copies exactly N bytes with no bounds check. Callers pass slices of payloads whose length was
// already checked.
template <size_t N>
void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
  std::copy_n(from.begin(), N, to.begin());
}

bool numeric(std::string_view id) { return unicode::all_ascii_digits(id); }

// The characters of a version identifier are ASCII letters, digits and '-', with at least one
// character: "rc-1" passes, while "rc_1" and an empty identifier do not.
bool identifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

// A decimal number without leading zeros that fits in 64 bits: "0" and "42" pass, "042" is
// refused, and a value past the uint64_t range fails in `from_chars`.
std::optional<uint64_t> number(std::string_view text) {
  if (!numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Always gives at least one piece, empty ones included: "1..2" gives "1", "" and "2". An empty
// identifier therefore reaches the callers' checks and is refused there.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The words of a text separated by spaces and tabs; runs of them separate
// no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // For the last word `find_first_of` gives npos, which the min turns into the remaining length.
    const size_t end = std::min(text.find_first_of(" \t"), text.size());
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

// Numbers compare by value, other text byte by byte, and any number sorts before any text: "2" <
// "10" and "9" < "alpha". Only the sign of the answer counts.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = numeric(a), bn = numeric(b);
  if (an && bn) {
    // Leading zeros are refused when parsing, so length orders first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b);
}

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again: replacing "a" with "aa" in "a" gives "aa" and stops.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- transfers ----------------------------------------------------------------

struct Sink {
  // The bytes received so far, never more than `cap`.
  std::string body;
  uint64_t cap = 0;
  // Set when a piece would take the body past `cap`; `fetch` reports this case as too large.
  bool over = false;
  // How long the transfer may go without a byte before `on_progress` aborts it.
  std::chrono::seconds stall{};
  // Starts when the sink is made, so the time spent connecting also counts toward a stall.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  // Set when `on_progress` aborts, so `fetch` can tell a stall from other failures.
  bool stalled = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never passes the cap, not even by the piece that ends
  // the transfer.
  if (sink->body.size() + n > sink->cap) {
    sink->over = true;
    return 0;  // any count other than n ends the transfer
  }
  sink->body.append(data, n);
  sink->last_byte = std::chrono::steady_clock::now();
  return n;
}

// Called about once a second even while nothing arrives, connecting included.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  // With a stall time of 30 seconds, a transfer whose last byte came 31 seconds ago is stopped
  // here, however fast it was before.
  if (std::chrono::steady_clock::now() - sink->last_byte < sink->stall) return 0;
  sink->stalled = true;
  return 1;
}

std::string too_large(std::string_view what, uint64_t cap) {
  return std::string(what) + " is larger than the limit of " + std::to_string(cap) + " bytes";
}

// The body at `url`, over HTTPS only, with the server's certificate and name
// verified, at most `cap` bytes, given up when it stalls or takes too long.
Result<std::string> fetch(const UpdateSettings& s, const std::string& url, uint64_t cap, std::chrono::seconds total,
                          std::string_view what) {
  init_libraries();
  // The handle is cleaned up on every return, the early refusals included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(std::string(what) + " could not be fetched: the HTTP client could not start");
  CURL* h = curl.get();
  // The library writes a detailed message here on failure. The buffer is a local of this call, so
  // it outlives `curl_easy_perform`.
  char detail[CURL_ERROR_SIZE] = "";
  Sink sink;
  sink.cap = cap;
  sink.stall = s.stall_timeout;
  const std::string agent = "Drawlyne/" + s.running_version;
  // Converts a duration to whole milliseconds for the library's long options: 2.5 seconds gives
  // 2500.
  const auto ms = [](auto d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };

  // Every option matters for safety or for bounds: one the library refuses
  // stops the transfer before it starts.
  CURLcode set = CURLE_OK;
  // Stops setting options after the first refusal and keeps its code for the message below.
  const auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, v);
  };
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_URL, url.c_str());
  // Only https is allowed, for the first address and for every redirect, so a redirect cannot move
  // the transfer to another scheme.
  opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 5L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  // With 2, the certificate must also name the host that was asked for. TLS 1.2 is the lowest
  // version accepted.
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!s.ca_file.empty()) opt(CURLOPT_CAINFO, s.ca_file.c_str());
  // HTTP answers of 400 and above fail the transfer instead of being stored as the body.
  opt(CURLOPT_FAILONERROR, 1L);
  opt(CURLOPT_NOSIGNAL, 1L);  // runs on a worker thread of a process with its own signal handling
  opt(CURLOPT_CONNECTTIMEOUT_MS, ms(s.connect_timeout));
  opt(CURLOPT_TIMEOUT_MS, ms(total));
  // Progress callbacks are off unless enabled here; `on_progress` needs them to watch for stalls.
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, on_progress);
  opt(CURLOPT_XFERINFODATA, &sink);
  // Refuses early when the server announces a size above the cap; `on_data` still enforces the cap
  // for bodies of unknown size.
  opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  opt(CURLOPT_USERAGENT, agent.c_str());
  opt(CURLOPT_WRITEFUNCTION, on_data);
  opt(CURLOPT_WRITEDATA, &sink);
  if (set != CURLE_OK) {
    return fail(std::string(what) + " could not be fetched: " + curl_easy_strerror(set));
  }

  const CURLcode rc = curl_easy_perform(h);
  // Size is checked first, because the abort from `on_data` also ends the transfer with an error
  // code that would otherwise hide the real cause.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) return fail(too_large(what, cap));
  // Checked before `rc`, which for a stall only says that a callback aborted.
  if (sink.stalled) {
    const auto n = s.stall_timeout.count();
    return fail(std::string(what) + " could not be fetched: the server sent nothing for " + std::to_string(n) +
                (n == 1 ? " second" : " seconds"));
  }
  if (rc != CURLE_OK) {
    // Falls back to the code's generic description when the library left the buffer empty.
    return fail(std::string(what) + " could not be fetched: " + (detail[0] != '\0' ? detail : curl_easy_strerror(rc)));
  }
  return std::move(sink.body);
}

// ---- what a program runs on ---------------------------------------------------

// The ELF header's fields that decide which computers can run a program.
struct ProgramKind {
  unsigned char elf_class = 0;  // ELFCLASS32 or ELFCLASS64
  unsigned char data = 0;       // ELFDATA2LSB or ELFDATA2MSB
  // e_type: executable, shared object, relocatable file and so on.
  uint16_t type = 0;
  // e_machine: the processor the code is for.
  uint16_t machine = 0;
};

// The kind of program whose file starts with `header`; none when it is no
// ELF file or its header is cut short.
std::optional<ProgramKind> program_kind(std::string_view header) {
  // The magic bytes, class and byte order come from e_ident first. The full header length depends
  // on the class, so it can only be required after that.
  if (header.size() < EI_NIDENT || header.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) return std::nullopt;
  ProgramKind k;
  k.elf_class = static_cast<unsigned char>(header[EI_CLASS]);
  k.data = static_cast<unsigned char>(header[EI_DATA]);
  if ((k.elf_class != ELFCLASS32 && k.elf_class != ELFCLASS64) || (k.data != ELFDATA2LSB && k.data != ELFDATA2MSB)) {
    return std::nullopt;
  }
  // The full header is 52 bytes for the 32-bit class and 64 bytes for the 64-bit class.
  if (header.size() < (k.elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return std::nullopt;
  // e_type and e_machine follow e_ident in both classes, in the file's byte order.
  const auto half = [&](size_t at) {
    const auto b0 = static_cast<unsigned char>(header[at]), b1 = static_cast<unsigned char>(header[at + 1]);
    // Reads the 16 bits in the file's own byte order: bytes 0x34 0x12 give 0x1234 in a
    // little-endian file and 0x3412 in a big-endian one.
    return static_cast<uint16_t>(k.data == ELFDATA2LSB ? b0 | b1 << 8 : b1 | b0 << 8);
  };
  k.type = half(offsetof(Elf64_Ehdr, e_type));
  k.machine = half(offsetof(Elf64_Ehdr, e_machine));
  return k;
}

// "x86-64 (64-bit)", "AArch64 (32-bit, big-endian)": a processor as people name it.
std::string describe(const ProgramKind& k) {
  // Machines missing from this table are named by their number instead.
  static constexpr std::pair<uint16_t, std::string_view> kNames[] = {
      {EM_X86_64, "x86-64"}, {EM_386, "x86"},          {EM_AARCH64, "AArch64"}, {EM_ARM, "ARM"},
      {EM_RISCV, "RISC-V"},  {EM_PPC64, "POWER"},      {EM_PPC, "PowerPC"},     {EM_S390, "IBM Z"},
      {EM_MIPS, "MIPS"},     {EM_LOONGARCH, "LoongArch"}, {EM_SPARCV9, "SPARC"},  {EM_IA_64, "Itanium"},
  };
  // The fallback when no row matches: machine 9999 reads "the processor numbered 9999".
  std::string name = "the processor numbered " + std::to_string(k.machine);
  for (const auto& [machine, text] : kNames) {
    if (machine == k.machine) name = text;
  }
  const std::string_view bits = k.elf_class == ELFCLASS64 ? "64-bit" : "32-bit";
  return name + " (" + std::string(bits) + (k.data == ELFDATA2MSB ? ", big-endian" : "") + ")";
}

// Enough of a program's file to hold its header in either class.
constexpr size_t kHeaderBytes = sizeof(Elf64_Ehdr);

// The start of the file this process runs, read as any file a user can put
// in our way. Only the header is read, so the cap refuses no real program.
Result<std::string> own_header() {
  const std::string what = "this program's own file cannot be read: ";
  files::CappedReader in;
  // Opened through the /proc link, so the file read is the one actually running. The cap of 2^40
  // bytes only bounds the reader.
  if (const int err = in.open("/proc/self/exe", uint64_t{1} << 40)) return fail(what + files::read_error(err));
  std::string header(kHeaderBytes, '\0');
  size_t got = 0;
  // Short reads are repeated until the header is full or the file ends. A file shorter than the
  // header is kept short, and `program_kind` later refuses it.
  while (got < header.size()) {
    int err = 0;
    const ssize_t n = in.read(header.data() + got, header.size() - got, &err);
    if (n < 0) return fail(what + files::read_error(err));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  header.resize(got);
  return header;
}

// ---- installing ---------------------------------------------------------------

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

Result<fs::path> own_executable(const UpdateSettings& s) {
  // Settings can name the file to replace; otherwise the running program's own path is read from
  // /proc.
  if (!s.executable.empty()) return files::through_link(s.executable);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the running executable cannot be found: " + os_error(ec.value()));
  // Linux appends " (deleted)" to this link's target once the running file was unlinked or renamed
  // over, so no path then holds this program.
  if (exe.string().ends_with(" (deleted)")) {
    return fail("the running executable was removed or replaced since it started");
  }
  return exe;
}

// Refuses, before anything is downloaded, a copy that this user cannot or
// must not replace.
Status replaceable(const fs::path& exe) {
  const std::string refused = "this copy cannot replace itself: ";
  struct stat st {};
  // `stat` follows links, so the checks below judge the file a link leads to.
  if (::stat(exe.c_str(), &st) != 0) return fail(refused + quoted(exe) + ": " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(refused + quoted(exe) + " is not a regular file");
  // Checked before ownership, so a copy installed system-wide gets the advice about packages
  // instead of an ownership refusal.
  if (system_wide(exe)) {
    return fail(refused + "it is installed system-wide at " + quoted(exe) +
                "; update it through the system's packages");
  }
  // Compared with the effective user id, the one that would do the replacing.
  if (st.st_uid != ::geteuid()) return fail(refused + quoted(exe) + " belongs to another user");
  const fs::path dir = exe.parent_path();
  // AT_EACCESS checks with the effective ids, like the owner test above. Putting a new file in
  // place beside the old one needs write access to the folder.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(refused + "the folder " + quoted(dir) + " cannot be written: " + os_error(errno));
  }
  return ok_status();
}

}  // namespace

// ---- offers and settings ------------------------------------------------------

jsonio::Value Offer::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["version"] = version;
  // Notes missing from the manifest become JSON null, so the "notes" key is always present.
  v["notes"] = notes ? jsonio::Value(*notes) : jsonio::Value(nullptr);
  return v;
}

std::string Offer::serialize() const { return jsonio::compact(to_json()); }

// Only the channel comes from the build; every other setting keeps its default.
UpdateSettings UpdateSettings::built_in() {
  UpdateSettings s;
  s.endpoint = DRAWLYNE_UPDATE_ENDPOINT;
  s.pubkey = DRAWLYNE_UPDATE_PUBKEY;
  return s;
}

// The processor this copy was compiled for, taken from the compiler's predefined macros; a build
// for any other processor answers "unknown".
std::string UpdateSettings::build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "armv7";
#elif defined(__i386__)
  return "i686";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// ---- versions -----------------------------------------------------------------

std::optional<Version> parse_version(std::string_view text) {
  // A leading 'v' is allowed, so "v1.2.3" reads as 1.2.3.
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata after '+' must be well formed but is then dropped: "1.2.3+abc.1" compares equal
  // to 1.2.3.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // A pre-release identifier may be a word or a number, but a number must not have a leading
      // zero: "1.0.0-rc.1" reads, "1.0.0-rc.01" does not.
      if (!identifier(id) || (numeric(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    const auto n = number(core[i]);
    if (!n) return std::nullopt;
    v.core[i] = *n;
  }
  return v;
}

// Answers -1, 0 or 1; the core numbers decide first, from major to patch.
int Version::compare(const Version& other) const {
  for (size_t i = 0; i < 3; ++i) {
    if (core[i] != other.core[i]) return core[i] < other.core[i] ? -1 : 1;
  }
  // A pre-release sorts before the release it leads to.
  if (pre.empty() || other.pre.empty()) return pre.empty() == other.pre.empty() ? 0 : (pre.empty() ? 1 : -1);
  // Identifiers are compared in pairs up to the end of the shorter list: 1.0.0-alpha.2 <
  // 1.0.0-beta because "alpha" < "beta".
  for (size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
    if (const int c = compare_identifiers(pre[i], other.pre[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // When one list is a prefix of the other, the longer one sorts later: 1.0.0-alpha <
  // 1.0.0-alpha.1 < 1.0.0.
  if (pre.size() == other.pre.size()) return 0;
  return pre.size() < other.pre.size() ? -1 : 1;
}

// ---- keys and signatures ------------------------------------------------------

Result<PublicKey> read_public_key(std::string_view base64) {
  const auto bytes = two_line_payload(base64, kKeyBytes, "the update key");
  if (!bytes) return fail(bytes.error());
  const std::string_view b = *bytes;
  // The payload is a two-byte algorithm tag, then the eight-byte key id from offset 2, then the
  // key from offset 10.
  if (b.substr(0, 2) != "Ed") return fail("the update key is not an Ed25519 key");
  PublicKey k;
  copy_into(k.id, b.substr(2, 8));
  copy_into(k.key, b.substr(10));
  return k;
}

Result<Signature> read_signature(std::string_view base64) {
  const auto bytes = two_line_payload(base64, kSignatureBytes, "the update's signature");
  if (!bytes) return fail(bytes.error());
  const std::string_view b = *bytes;
  const std::string_view tag = b.substr(0, 2);
  if (tag != "Ed" && tag != "ED") return fail("the update's signature is not an Ed25519 signature");
  Signature s;
  // "Ed" signs the file's bytes as they are; "ED" signs their BLAKE2b hash, which `verify`
  // recomputes.
  s.prehashed = tag == "ED";
  copy_into(s.key_id, b.substr(2, 8));
  copy_into(s.sig, b.substr(10));
  // The third and fourth lines: the trusted comment and its signature. A
  // text without them (or with either unreadable) reads, but vouches for no
  // version, so no install takes it.
  const std::optional<std::string> text = from_base64(base64);
  // Lines are split on '\n' and a trailing '\r' is removed, so the comment reads the same under
  // either kind of line end.
  std::vector<std::string_view> lines = text ? split(*text, '\n') : std::vector<std::string_view>{};
  for (std::string_view& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The third line must start with exactly this prefix. Anything else leaves `trusted_comment`
  // empty, and then no version is vouched for.
  if (lines.size() >= 4 && lines[2].starts_with(kTrusted)) {
    const auto global = from_base64(lines[3]);
    // The comment is kept only together with a global signature of the right size, so
    // `verify_version` never sees one without the other.
    if (global && global->size() == s.global_sig.size()) {
      s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
      copy_into(s.global_sig, *global);
    }
  }
  return s;
}

Status verify(std::string_view data, const Signature& signature, const PublicKey& key) {
  // The key id is compared first, so a file signed with another key is named by its id instead of
  // failing as a bad signature.
  if (signature.key_id != key.id) {
    return fail("the update is signed with key " + key_id_text(signature.key_id) + ", not with the update key " +
                key_id_text(key.id));
  }
  if (!init_libraries()) return fail("the signature library could not start");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::span<const unsigned char> message(bytes, data.size());
  // For a prehashed signature, the message checked is the 64-byte BLAKE2b hash of the data rather
  // than the data itself.
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.sig.data(), message.data(), message.size(), key.key.data()) != 0) {
    return fail("the update's signature does not match the update key");
  }
  return ok_status();
}

Status verify_version(const Signature& signature, const PublicKey& key, std::string_view version) {
  const std::string offered = "the manifest offers version " + std::string(version);
  if (signature.key_id != key.id) {
    return fail("the update is signed with key " + key_id_text(signature.key_id) + ", not with the update key " +
                key_id_text(key.id));
  }
  if (!signature.trusted_comment) {
    return fail("the update's signature has no signed trusted comment to name its version; " + offered);
  }
  if (!init_libraries()) return fail("the signature library could not start");
  // As the signing tool signs it: the file's signature, then the comment.
  std::string signed_part(reinterpret_cast<const char*>(signature.sig.data()), signature.sig.size());
  // The global signature covers the 64 signature bytes followed by the comment text, so a comment
  // cannot be moved onto another file's signature.
  signed_part += *signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_sig.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("the trusted comment of the update's signature does not match the update key");
  }
  constexpr std::string_view kVersion = "version:";
  std::optional<std::string_view> named;
  // Words are split on spaces and tabs, and only a word starting with "version:" counts:
  // "timestamp:1 version:2.0.0" names 2.0.0.
  for (std::string_view word : split_words(*signature.trusted_comment)) {
    if (!word.starts_with(kVersion)) continue;
    // A second version word is refused, so one comment cannot name two versions and match either
    // of them.
    if (named) return fail("the update's signature names more than one version; " + offered);
    named = word.substr(kVersion.size());
  }
  if (!named) return fail("the update's signature names no version; " + offered);
  // Compared as text with the manifest's version, so "v2.0.0" does not match "2.0.0".
  if (*named != version) {
    return fail("the update's signature is for version " + std::string(*named) + ", but " + offered);
  }
  return ok_status();
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are written last first, two capital hex digits each: bytes 01 02 … 08 give
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out.push_back(kHex[*it >> 4]);
    out.push_back(kHex[*it & 15]);
  }
  return out;
}

Status runs_here(std::string_view update, std::string_view running) {
  const std::optional<ProgramKind> here = program_kind(running);
  // A failure of the running program's own header is reported as this program's fault, not the
  // update's.
  if (!here) return fail("this program's own file is not a program this computer runs");
  const std::string not_a_program = "the update is not a program for this computer";
  const std::optional<ProgramKind> offered = program_kind(update);
  if (!offered) return fail(not_a_program);
  // ET_DYN covers position-independent executables as well as shared libraries, so both types are
  // accepted.
  if (offered->type != ET_EXEC && offered->type != ET_DYN) {
    const std::string what = offered->type == ET_REL    ? "an object file"
                             : offered->type == ET_CORE ? "a core dump"
                                                        : "an ELF file of type " + std::to_string(offered->type);
    return fail(not_a_program + ": it is " + what + ", not an executable");
  }
  // Class, byte order and machine must all match; a 32-bit ARM update on a 64-bit x86-64 program
  // is refused with both named.
  if (offered->elf_class != here->elf_class || offered->data != here->data || offered->machine != here->machine) {
    return fail("the update is a program for " + describe(*offered) + ", but this computer runs " + describe(*here));
  }
  return ok_status();
}

bool system_wide(const fs::path& executable) {
  // Judged on the path's text alone after `lexically_normal`; no link is followed here.
  const fs::path p = executable.lexically_normal();
  auto under = [&](const fs::path& dir) {
    // An empty result means the two paths share no root, and a first part of ".." means `p` lies
    // outside `dir`.
    const auto rel = p.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
  };
  // "/usr/bin/app" is system-wide; "/usr/local/bin/app" and "/home/u/bin/app" are not.
  return (under("/usr") && !under("/usr/local")) || under("/bin") || under("/sbin");
}

// ---- the channel --------------------------------------------------------------

namespace imp {

// Expects a JSON map with a string `version`, an optional string `notes`, and `platforms` mapping
// each platform name to a map with `url` and `signature` strings.
Result<std::optional<Release>> read_manifest(std::string_view text, const Version& running, std::string_view platform) {
  const std::string bad = "the release manifest is not valid: ";
  auto doc = jsonio::parse(text);
  if (!doc) return fail(bad + doc.error());
  if (!doc->is_object()) return fail(bad + jsonio::invalid_type(*doc, "a map"));
  const auto text_of = [&](const jsonio::Value& object, std::string_view key) -> Result<std::string> {
    const auto it = object.find(key);
    if (it == object.end()) return fail(bad + jsonio::missing_field(key));
    auto r = jsonio::as_string(*it);
    if (!r) return fail(bad + "`" + std::string(key) + "`: " + r.error());
    return r;
  };

  Release release;
  if (Status st = assign(release.version, text_of(*doc, "version")); !st) return fail(st.error());
  const auto version = parse_version(release.version);
  if (!version) return fail("the release manifest's version \"" + release.version + "\" is not a semantic version");
  // Notes are checked before the versions are compared, so malformed notes fail even when nothing
  // newer is offered.
  if (const auto notes = doc->find("notes"); notes != doc->end() && !notes->is_null()) {
    auto r = jsonio::as_string(*notes);
    if (!r) return fail(bad + "`notes`: " + r.error());
    release.notes = std::move(r).value();
  }
  // An equal or older version is no offer, and `platforms` is not read. With 1.3.0 running, a
  // manifest for 1.3.0-rc.1 gives none even if it lacks this platform.
  if (version->compare(running) <= 0) return std::optional<Release>();

  const std::string none = "the release manifest offers no download for " + std::string(platform);
  const auto platforms = doc->find("platforms");
  if (platforms == doc->end() || platforms->is_null()) return fail(none);
  if (!platforms->is_object()) return fail(bad + "`platforms`: " + jsonio::invalid_type(*platforms, "a map"));
  const auto entry = platforms->find(platform);
  if (entry == platforms->end()) return fail(none);
  if (!entry->is_object()) {
    return fail(bad + "`" + std::string(platform) + "`: " + jsonio::invalid_type(*entry, "a map"));
  }
  if (Status st = assign(release.url, text_of(*entry, "url")); !st) return fail(st.error());
  if (Status st = assign(release.signature, text_of(*entry, "signature")); !st) return fail(st.error());
  return std::optional<Release>(std::move(release));
}

Result<Checker> updater(const UpdateSettings& s) {
  // Every check here works without the network, so a badly built channel fails before any
  // transfer.
  if (unicode::is_blank(s.endpoint) || unicode::is_blank(s.pubkey)) {
    return fail("no release channel: this build was made without an update endpoint and key");
  }
  const auto running = parse_version(s.running_version);
  if (!running) return fail("the running version \"" + s.running_version + "\" is not a semantic version");
  const auto key = read_public_key(s.pubkey);
  if (!key) return fail(key.error());

  init_libraries();
  // The placeholders are filled in before the address is parsed, so they may stand in any part of
  // it.
  const std::string filled =
      replace_all(replace_all(unicode::trim(s.endpoint), "{{target}}", s.target), "{{arch}}", s.arch);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail("the update endpoint cannot be read: out of memory");
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, filled.c_str(), 0); rc != CURLUE_OK) {
    return fail("the update endpoint \"" + filled + "\" is not an address: " + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  // The scheme is compared only when reading it succeeded; `curl_free` accepts the null that a
  // failed read leaves.
  const bool https =
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return fail("the update endpoint \"" + filled + "\" is not an https address");
  return Checker(s, filled, *key, *running);
}

Result<std::optional<Release>> Checker::check() const {
  const auto body =
      fetch(settings_, url_, settings_.max_manifest_bytes, settings_.manifest_timeout, "the release manifest");
  if (!body) return fail(body.error());
  // The platform key is the target and the arch joined by '-', for example "linux-x86_64".
  return read_manifest(*body, running_, settings_.target + "-" + settings_.arch);
}

// Bytes leave this method only once the signature has matched them.
Result<std::string> Checker::download(const Release& release) const {
  const auto signature = read_signature(release.signature);
  if (!signature) return fail(signature.error());
  // Checked before the download: an older release offered under a newer
  // version is refused without fetching it.
  if (Status st = verify_version(*signature, key_, release.version); !st) return fail(st.error());
  auto bytes = fetch(settings_, release.url, settings_.max_download_bytes, settings_.download_timeout, "the update");
  if (!bytes) return bytes;
  // The whole download is held in memory, bounded by `max_download_bytes`, and verified at once.
  if (Status st = verify(*bytes, *signature, key_); !st) return fail(st.error());
  return bytes;
}

}  // namespace imp

// ---- the commands -------------------------------------------------------------

Result<std::optional<Offer>> check(const UpdateSettings& settings) {
  const auto checker = imp::updater(settings);
  if (!checker) return fail(checker.error());
  auto release = checker->check();
  if (!release) return fail(release.error());
  // No newer release is a success with no offer, not an error.
  if (!*release) return std::optional<Offer>();
  return std::optional<Offer>(Offer{(*release)->version, (*release)->notes});
}

Status install(const UpdateSettings& settings, const Restart& restart, files::Io& io) {
  // Two installs at once would race to rename over the same file.
  static std::mutex installing;
  // A second install while one is running is refused at once instead of waiting.
  std::unique_lock lock(installing, std::try_to_lock);
  if (!lock) return fail("an update is already being installed");

  const auto checker = imp::updater(settings);
  if (!checker) return fail(checker.error());
  // The manifest is fetched afresh, so the install acts on what the channel offers at this moment.
  const auto release = checker->check();
  if (!release) return fail(release.error());
  if (!*release) return fail("no update");

  const auto exe = own_executable(settings);
  if (!exe) return fail(exe.error());
  // Checked before the download, so a copy that cannot be replaced fetches nothing.
  if (Status st = replaceable(*exe); !st) return st;
  // Temporary files named by `kTemp` that an interrupted earlier install left behind are removed
  // before a new one is written.
  files::remove_stale_temps(*exe, kTemp);

  // Read before the download, so a copy that cannot tell what it runs on
  // fetches nothing.
  const auto running = own_header();
  if (!running) return fail(running.error());

  const auto bytes = checker->download(**release);
  if (!bytes) return fail(bytes.error());
  // A signed build for another computer would leave a copy that cannot start.
  if (Status st = runs_here(std::string_view(*bytes).substr(0, kHeaderBytes), *running); !st) return st;
  // Only a verified build for this computer reaches the disk.
  if (Status put = files::replace(*exe, *bytes, kTemp, io); !put) {
    return fail("the update could not be written over " + quoted(*exe) + ": " + put.error());
  }
  // The new file is already in place here, so a failed restart is reported as such and the update
  // stays installed. The restart in `update_install` replaces the process and returns only on
  // failure.
  if (Status started = restart(*exe); !started) {
    return fail("the update is installed, but the new copy did not start: " + started.error());
  }
  return ok_status();
}

// Replaces this process with the program at `executable`, passing the arguments it was started
// with.
Status exec_in_place(const fs::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Arguments in /proc are separated and ended by NUL bytes: "app\0-v\0" gives "app" and "-v", and
  // a last argument without its NUL is kept too.
  for (std::string_view rest = all; !rest.empty();) {
    const size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // When nothing could be read, the program's path becomes the only argument, so argv still starts
  // with a name.
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // The pointers point into `args`, which stays alive across `execv`.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // `execv` returns only on failure, so here the old process goes on and errno tells why.
  return fail(os_error(errno));
}

}  // namespace drawlyne::updater
