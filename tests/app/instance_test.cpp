#include "app/src/instance.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "rules/unicode.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace instance {

// Failures show the words, not the bytes of the value.
void PrintTo(const Owner& owner, std::ostream* out) { *out << ::testing::PrintToString(words(owner)); }

}  // namespace instance

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ended;
using testing::read_file;
using testing::TempDir;
using testing::within;
using testing::write_file;

/// The words a copy running as process `pid` of this computer writes of
/// itself, as /proc tells them here: its id, the host name, the boot id, the
/// pid namespace and its start time, a line each (the last three empty where
/// /proc shows another pid namespace).
std::string words_of(pid_t pid) {
  std::string boot, ns, start;
  if (fs::read_symlink("/proc/self") == std::to_string(::getpid())) {
    boot = read_file("/proc/sys/kernel/random/boot_id");
    boot = boot.substr(0, boot.find('\n'));
    ns = fs::read_symlink("/proc/self/ns/pid").string();
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    for (int field = 3; field <= 22; ++field) fields >> start;
  }
  return std::to_string(pid) + "\n" + instance::host_name() + "\n" + boot + "\n" + ns + "\n" + start + "\n";
}

bool holds(const Result<instance::Taken>& taken) {
  return taken.ok() && std::holds_alternative<instance::Lock>(*taken);
}

std::string said(const Result<instance::Taken>& taken) {
  if (!taken.ok()) return "error: " + taken.error();
  if (std::holds_alternative<instance::Owner>(*taken)) return "refused";
  if (const auto* u = std::get_if<instance::Unguarded>(&*taken)) return "unguarded: " + u->why;
  return "held";
}

/// Root may open any file for writing whatever its mode; a user's copy may
/// not. While the value lives, this thread goes on as a user would, so a name
/// it may only read stays one.
class AsAUser {
 public:
  AsAUser() {
    if (::syscall(SYS_capget, &head_, saved_) != 0) return;
    __user_cap_data_struct caps[2] = {saved_[0], saved_[1]};
    for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = ::syscall(SYS_capset, &head_, caps) == 0;
  }
  ~AsAUser() {
    if (dropped_) (void)::syscall(SYS_capset, &head_, saved_);
  }
  AsAUser(const AsAUser&) = delete;
  AsAUser& operator=(const AsAUser&) = delete;

 private:
  __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};

/// Every entry below `dir`: what it holds (a file's bytes, a link's target,
/// "/" for a folder, else nothing), its mode, owner and number of links and
/// its modification and change times, so a write, a truncation, a chmod, a
/// chown, a link or a touch shows. Only plain files are opened.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    const std::string held = S_ISREG(st.st_mode)   ? read_file(e.path())
                             : S_ISLNK(st.st_mode) ? "-> " + fs::read_symlink(e.path()).string()
                             : S_ISDIR(st.st_mode) ? "/"
                                                   : "";
    out[e.path().string()] = held + "|" + std::to_string(st.st_mode) + "|" + std::to_string(st.st_uid) + "|" +
                             std::to_string(st.st_nlink) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "." +
                             std::to_string(st.st_ctim.tv_nsec);
  }
  return out;
}

/// A file system that cannot lock a folder (NFS answers so) but locks files.
int folders_unlockable(int fd, bool folder) {
  if (folder) return EBADF;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

/// A file system that locks nothing.
int nothing_lockable(int, bool) { return ENOLCK; }

/// A copy in a process of its own that takes the folder and holds it until
/// released. It runs as a user, not as root.
class OtherCopy {
 public:
  explicit OtherCopy(const fs::path& data_dir, instance::LockCall lock = nullptr) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      AsAUser user;
      auto taken = instance::take(data_dir, lock);
      const char said = holds(taken) ? 'y' : 'n';
      (void)::write(ready[1], &said, 1);
      char c;
      (void)::read(go[0], &c, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    release_ = go[1];
    char said = 0;
    taken_ = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~OtherCopy() { release(); }

  pid_t pid() const { return pid_; }
  bool took_it() const { return taken_; }
  /// Ends the copy and collects it.
  void release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

TEST(Instance, TheFirstCopyTakesTheFolderAndNamesItself) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  for (const Case& c : std::vector<Case>{
           {"no data folder yet (nor its parent)", [](const fs::path&) {}},
           {"a folder without a lock file", [](const fs::path& d) { fs::create_directories(d); }},
           {"a lock file left by an ended copy, longer than the new text",
            [](const fs::path& d) {
              write_file(d / instance::kLockFileName,
                         "4000000\n" + std::string(200, 'h') + "\n9f67dfa1-2c1e-4c53-8d95-e2cdbe562f09\npid:[1]\n77\n");
            }},
           {"a lock file in the words of an earlier version",
            [](const fs::path& d) { write_file(d / instance::kLockFileName, "4000000\nbox\n"); }},
           {"an empty lock file", [](const fs::path& d) { write_file(d / instance::kLockFileName, ""); }},
       }) {
    TempDir tmp;
    const fs::path data = tmp / "share" / "app.drawlyne.Drawlyne";
    c.prepare(data);
    auto taken = instance::take(data);
    ASSERT_TRUE(holds(taken)) << c.name << ": " << said(taken);
    EXPECT_EQ(std::get<instance::Lock>(*taken).note(), "") << c.name;
    EXPECT_EQ(read_file(data / instance::kLockFileName), words_of(::getpid())) << c.name;
  }
}

TEST(Instance, ASecondCopyIsRefusedWithTheHoldersIdAndChangesNothing) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  write_file(data / "config.json", "{}");
  OtherCopy other(data);
  ASSERT_TRUE(other.took_it());
  EXPECT_EQ(read_file(data / instance::kLockFileName), words_of(other.pid()));

  const auto before = snapshot(tmp.path());
  // A second holder in this very process is refused too: the lock belongs to
  // the open file, not to the process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto taken = instance::take(data);
    ASSERT_TRUE(taken.ok()) << taken.error();
    const auto* owner = std::get_if<instance::Owner>(&*taken);
    ASSERT_NE(owner, nullptr) << "taken although another copy holds it";
    EXPECT_EQ(*owner, instance::parse_owner(words_of(other.pid())));
    EXPECT_EQ(instance::refusal(data, *owner, instance::self()),
              "another copy (process " + std::to_string(other.pid()) + ") is already running on the data folder " +
                  data.string() + "; this copy leaves without touching it");
  }
  EXPECT_EQ(snapshot(tmp.path()), before);

  // Once the holder has ended, the folder is free.
  other.release();
  auto taken = instance::take(data);
  ASSERT_TRUE(holds(taken)) << said(taken);
  EXPECT_EQ(read_file(data / instance::kLockFileName), words_of(::getpid()));
}

TEST(Instance, TheFolderIsFreeWhenTheValueEnds) {
  TempDir tmp;
  {
    auto first = instance::take(tmp.path());
    ASSERT_TRUE(holds(first));
    EXPECT_FALSE(holds(instance::take(tmp.path())));
  }
  EXPECT_TRUE(holds(instance::take(tmp.path())));
}

// A program started from the holder (a PDF helper, the web processes, the
// updater's new image) does not keep the folder once the holder lets go.
TEST(Instance, AProgramStartedFromTheHolderDoesNotKeepTheFolder) {
  TempDir tmp;
  int input[2], exec_done[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  pid_t helper = -1;
  {
    auto taken = instance::take(tmp.path());
    ASSERT_TRUE(holds(taken));
    helper = ::fork();
    if (helper == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(exec_done[1]);
    char c;
    // The pipe's write end closes at the helper's exec: it runs its own image now.
    EXPECT_EQ(::read(exec_done[0], &c, 1), 0);
    ::close(exec_done[0]);
  }
  auto again = instance::take(tmp.path());
  EXPECT_TRUE(holds(again)) << (again.ok() ? "still held by the helper" : again.error());
  ::close(input[1]);  // cat ends at the end of its input
  int status = 0;
  ::waitpid(helper, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Instance, AFolderThatCannotBeMadeIsAnErrorInTheSystemsWords) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto taken = instance::take(tmp / "file" / "data");
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().find((tmp / "file" / "data").string()), std::string::npos) << taken.error();
  EXPECT_NE(taken.error().find("Not a directory"), std::string::npos) << taken.error();
}

TEST(Instance, TheOwnerIsReadFromTheLockFilesText) {
  const std::string kBoot = "9f67dfa1-2c1e-4c53-8d95-e2cdbe562f09";
  struct Case {
    std::string text;
    instance::Owner owner;
  };
  for (const Case& c : std::vector<Case>{
           {"1234\nbox\n", {1234, "box"}},
           {"1234\n", {1234, ""}},
           {"1234", {1234, ""}},
           {"1234\nbox", {1234, "box"}},
           {"", {std::nullopt, ""}},
           {"0\nbox\n", {std::nullopt, "box"}},
           {"-5\nbox\n", {std::nullopt, "box"}},
           {"12a\nbox\n", {std::nullopt, "box"}},
           {" 12\nbox\n", {std::nullopt, "box"}},
           {"99999999999999999999\n", {std::nullopt, ""}},
           {"4294967297\n", {std::nullopt, ""}},
           {"1234\nbox\n" + kBoot + "\npid:[4026531836]\n77\n", {1234, "box", kBoot, "pid:[4026531836]", 77}},
           {"1234\nbox\n" + kBoot + "\npid:[4026531836]\n77", {1234, "box", kBoot, "pid:[4026531836]", 77}},
           {"1234\nbox\n\n\n\n", {1234, "box"}},
           {"1234\nbox\n" + kBoot + "\npid:[1]\n7x\n", {1234, "box", kBoot, "pid:[1]", std::nullopt}},
           {"1234\nbox\n" + kBoot + "\npid:[1]\n-7\n", {1234, "box", kBoot, "pid:[1]", std::nullopt}},
           {"1234\nbox\n" + kBoot + "\npid:[1]\n\n", {1234, "box", kBoot, "pid:[1]", std::nullopt}},
           // Each field only in the form the system gives it; a field out of
           // form names nothing, and the others still do.
           {"1234\r\nbox\n", {std::nullopt, "box"}},
           {"1234\nbox\r\n", {1234, ""}},
           {"1234\nbox\n" + kBoot + "\r\npid:[1]\r\n77\r\n", {1234, "box"}},
           {"1234\n\x1b]0;title\x07\x1b[2J\n", {1234, ""}},
           {"1234\nbo\tx\n", {1234, ""}},
           {"1234\nbox\x7f\n", {1234, ""}},
           {"1234\nh\xc3\xb4te\n", {1234, ""}},
           {"1234\nbox\xc2\x9b\n", {1234, ""}},
           {"1234\n" + std::string(1, '\0') + "box\n", {1234, ""}},
           {"1234\n" + std::string(300, 'a') + "\n", {1234, ""}},
           {"1234\n" + std::string(HOST_NAME_MAX + 1, 'a') + "\n", {1234, ""}},
           {"1234\n" + std::string(HOST_NAME_MAX, 'a') + "\n", {1234, std::string(HOST_NAME_MAX, 'a')}},
           {"1234\nbox two.local\n", {1234, "box two.local"}},
           {"1234\nbox\nb-1\npid:[1]\n77\n", {1234, "box", "", "pid:[1]", 77}},
           {"1234\nbox\n9F67DFA1-2C1E-4C53-8D95-E2CDBE562F09\n", {1234, "box"}},
           {"1234\nbox\n9f67dfa1-2c1e-4c53-8d95-e2cdbe562f0\n", {1234, "box"}},
           {"1234\nbox\n9f67dfa1-2c1e-4c53-8d95-e2cdbe562f090\n", {1234, "box"}},
           {"1234\nbox\n9f67dfa12c1e-4c53-8d95-e2cdbe562f09-\n", {1234, "box"}},
           {"1234\nbox\n9f67dfa1-2c1e-4c53-8d95-e2cdbe562g09\n", {1234, "box"}},
           {"1234\nbox\n{9f67dfa1-2c1e-4c53-8d95-e2cdbe562f}\n", {1234, "box"}},
           {"1234\nbox\n\npid:[12]x\n", {1234, "box"}},
           {"1234\nbox\n\nnet:[1]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[-1]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[+1]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[ 1]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[1\n", {1234, "box"}},
           {"1234\nbox\n\npid:[" + std::string(21, '1') + "]\n", {1234, "box"}},
           {"1234\nbox\n\npid:[" + std::string(20, '1') + "]\n",
            {1234, "box", "", "pid:[" + std::string(20, '1') + "]"}},
           {"1234\nbox\n\n\n77\r\n", {1234, "box"}},
           {"1234\nbox\n\n\n+77\n", {1234, "box"}},
       }) {
    EXPECT_EQ(instance::parse_owner(c.text), c.owner) << ::testing::PrintToString(c.text);
  }
  // What a copy writes reads back whole, with every field or none.
  for (const instance::Owner& owner : {instance::Owner{1234, "box", kBoot, "pid:[4026531836]", 77},
                                       instance::Owner{1234, "box"}, instance::Owner{}}) {
    EXPECT_EQ(instance::parse_owner(instance::words(owner)), owner) << instance::words(owner);
  }
}

TEST(Instance, TheRefusalNamesOnlyWhatTheWordsVouchFor) {
  const fs::path data = "/home/u/.local/share/app.drawlyne.Drawlyne";
  const std::string tail = " is already running on the data folder " + data.string() +
                           "; this copy leaves without touching it";
  // Process 1234 runs here, started at 9000.
  instance::Self here{{100, "here", "boot-now", "pid:[10]", 500}, true,
                      [](pid_t pid, unsigned long long start) { return pid == 1234 && start == 9000; }};
  // Here too, but /proc shows another pid namespace than this copy's.
  instance::Self foreign_proc{{100, "here"}, false, here.started_at};
  const std::string unknown = "which process is not known";
  struct Case {
    const char* name;
    instance::Owner words;
    const instance::Self* self;
    std::string who;
  };
  for (const Case& c : std::vector<Case>{
           {"a live process of this pid namespace", {1234, "here", "boot-now", "pid:[10]", 9000}, &here,
            "process 1234"},
           {"a live process of this pid namespace under a host name of its own",
            {1234, "box", "boot-now", "pid:[10]", 9000}, &here, "process 1234"},
           {"another pid namespace", {3, "here", "boot-now", "pid:[20]", 9000}, &here,
            "in another container or pid namespace"},
           {"another pid namespace with a host name of its own", {3, "box", "boot-now", "pid:[20]", 40}, &here,
            "in another container or pid namespace"},
           {"another computer", {1234, "there", "boot-there", "pid:[10]", 9000}, &here, "on the computer there"},
           {"an earlier boot of this computer", {1234, "here", "boot-before", "pid:[10]", 9000}, &here, unknown},
           {"a process that is gone", {4321, "here", "boot-now", "pid:[10]", 9000}, &here, unknown},
           {"its id given to a process started at another time", {1234, "here", "boot-now", "pid:[10]", 8999}, &here,
            unknown},
           {"no start time", {1234, "here", "boot-now", "pid:[10]", std::nullopt}, &here, unknown},
           {"no process", {std::nullopt, "here", "boot-now", "pid:[10]", 9000}, &here, unknown},
           {"the holder's /proc showed another pid namespace", {1234, "here"}, &here, unknown},
           {"an earlier version's words, this host", {1234, "here"}, &here, unknown},
           {"an earlier version's words, another host", {1234, "there"}, &here, unknown},
           {"an earlier version's words, no host", {1234, ""}, &here, unknown},
           {"a host name alone", {std::nullopt, "there"}, &here, unknown},
           {"empty words", {}, &here, unknown},
           {"this copy's /proc shows another pid namespace", {1234, "here", "boot-now", "pid:[10]", 9000},
            &foreign_proc, unknown},
           {"this copy's /proc shows another pid namespace; words of another host",
            {1234, "there", "boot-there", "pid:[10]", 9000}, &foreign_proc, unknown},
       }) {
    EXPECT_EQ(instance::refusal(data, c.words, *c.self), "another copy (" + c.who + ")" + tail) << c.name;
  }
}

/// A control character: C0, DEL or C1, or bytes that are not UTF-8.
bool has_control(std::string_view line) {
  if (!unicode::is_valid_utf8(line)) return true;
  for (const char32_t cp : unicode::code_points(line)) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  }
  return false;
}

/// The data folder held as a running copy holds it: locked on a descriptor of
/// this process's own.
class HeldFolder {
 public:
  explicit HeldFolder(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot hold " + dir.string());
  }
  ~HeldFolder() { ::close(fd_); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

 private:
  int fd_;
};

// Words in the lock file name a process or a computer only in their proper
// form, and nothing read from the file reaches the terminal: escapes, line
// ends of another system, binary bytes, lines too long, fields out of form.
TEST(Instance, WordsOutOfFormNameNothingAndNothingOfThemReachesTheTerminal) {
  const std::string mine = words_of(::getpid());
  const instance::Owner me = instance::parse_owner(mine);
  ASSERT_FALSE(me.boot_id.empty()) << "/proc shows no boot id here";
  const std::string there = "0f1e2d3c-4b5a-4697-8877-665544332211";
  const auto crlf = [](const std::string& text) {
    std::string out;
    for (const char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  std::mt19937 random(46);
  std::string binary;
  for (int i = 0; i < 200; ++i) {
    const char b = static_cast<char>(random() % 256);
    binary += b == '\n' ? '\x1b' : b;
  }
  std::string noise(1 << 20, '\0');
  for (char& b : noise) b = static_cast<char>(random() % 256);

  const std::string unknown = "which process is not known";
  enum How { kPlain, kHardLink, kOtherUser };
  struct Case {
    const char* name;
    std::string text;
    std::string who;
    How how = kPlain;
  };
  for (const Case& c : std::vector<Case>{
           // Words in form name what they show.
           {"live words of this very process", mine, "process " + std::to_string(::getpid())},
           {"another computer", "4242\nthere\n" + there + "\npid:[1]\n77\n", "on the computer there"},
           {"another pid namespace", "3\n" + me.host + "\n" + me.boot_id + "\npid:[1]\n9000\n",
            "in another container or pid namespace"},
           // Out of form, nothing.
           {"terminal escapes in the host line",
            "4242\n\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m\n" + there + "\npid:[1]\n77\n", unknown},
           {"live words of this very process with CRLF line ends", crlf(mine), unknown},
           {"binary bytes in the host line", "4242\n" + binary + "\n" + there + "\npid:[1]\n77\n", unknown},
           {"binary bytes throughout", noise, unknown},
           {"a host line of 300 bytes", "4242\n" + std::string(300, 'a') + "\n" + there + "\npid:[1]\n77\n", unknown},
           {"a boot id out of form", "4242\nthere\nnot-a-boot-id\npid:[1]\n77\n", unknown},
           {"a boot id in capitals", "4242\nthere\n0F1E2D3C-4B5A-4697-8877-665544332211\npid:[1]\n77\n", unknown},
           {"a pid namespace with more after it", "3\n" + me.host + "\n" + me.boot_id + "\npid:[12]x\n9000\n",
            unknown},
           {"another kind of namespace", "3\n" + me.host + "\n" + me.boot_id + "\nnet:[1]\n9000\n", unknown},
           // Words in form, in a file that is no lock file of this user's.
           {"live words of this very process in a file with another name", mine, unknown, kHardLink},
           {"live words of this very process in a file of another user", mine, unknown, kOtherUser},
       }) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path file = data / instance::kLockFileName;
    fs::create_directories(data);
    if (c.how == kHardLink) {
      write_file(tmp / "elsewhere", c.text);
      fs::create_hard_link(tmp / "elsewhere", file);
    } else {
      write_file(file, c.text);
      if (c.how == kOtherUser) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      }
    }
    HeldFolder holder(data);
    auto taken = instance::take(data);
    const auto* owner = taken.ok() ? std::get_if<instance::Owner>(&*taken) : nullptr;
    ASSERT_NE(owner, nullptr) << said(taken);
    const std::string line = instance::refusal(data, *owner, instance::self());
    EXPECT_EQ(line, "another copy (" + c.who + ") is already running on the data folder " + data.string() +
                        "; this copy leaves without touching it");
    EXPECT_FALSE(has_control(line)) << ::testing::PrintToString(line);
    EXPECT_FALSE(has_control(instance::printable(line))) << ::testing::PrintToString(instance::printable(line));
    EXPECT_EQ(read_file(file), c.text) << "the words were changed";
  }

  // The data folder's path comes from the environment; as printed, it acts on
  // no terminal either.
  TempDir tmp;
  const fs::path data = tmp / "da\x1b]0;owned\x07ta\xc2\x9b\xff";
  fs::create_directories(data);
  write_file(data / instance::kLockFileName, mine);
  HeldFolder holder(data);
  auto taken = instance::take(data);
  const auto* owner = taken.ok() ? std::get_if<instance::Owner>(&*taken) : nullptr;
  ASSERT_NE(owner, nullptr) << said(taken);
  const std::string printed = instance::printable(instance::refusal(data, *owner, instance::self()));
  EXPECT_FALSE(has_control(printed)) << ::testing::PrintToString(printed);
  EXPECT_EQ(printed, "another copy (process " + std::to_string(::getpid()) +
                         ") is already running on the data folder " + tmp.str() +
                         "/da\\x1b]0;owned\\x07ta\\xc2\\x9b\\xff; this copy leaves without touching it");
}

// Every control character and every byte that is not UTF-8 is shown as an
// escape; everything else as it is.
TEST(Instance, APrintableLineShowsControlCharactersAsEscapes) {
  struct Case {
    std::string line;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"/home/you/.local/share/app.drawlyne.Drawlyne", "/home/you/.local/share/app.drawlyne.Drawlyne"},
           {"a b~!", "a b~!"},
           {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
           {"vm\r", "vm\\x0d"},
           {"a\tb\nc", "a\\x09b\\x0ac"},
           {std::string("a\0b", 3), "a\\x00b"},
           {"del\x7f", "del\\x7f"},
           // C1 controls, as UTF-8, from U+0080 to U+009F; U+00A0 is not one.
           {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xc2\xa0"},
           {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81"},
           // Not UTF-8: a lone byte, a cut sequence, an overlong form, a surrogate.
           {"\x9b[31m", "\\x9b[31m"},
           {"\xff\xfe", "\\xff\\xfe"},
           {"\xe2\x82", "\\xe2\\x82"},
           {"\xe2\x82x", "\\xe2\\x82x"},
           {"\xc0\xaf", "\\xc0\\xaf"},
           {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
           {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
       }) {
    const std::string shown = instance::printable(c.line);
    EXPECT_EQ(shown, c.shown) << ::testing::PrintToString(c.line);
    EXPECT_FALSE(has_control(shown)) << ::testing::PrintToString(shown);
  }
}

/// Something of the user's at the lock file's name.
struct Stranger {
  const char* name;
  /// Puts it at `at`; `user` is a folder of the user's beside the data folder.
  std::function<void(const fs::path& at, const fs::path& user)> put;
  std::string what;

  /// A data folder in `tmp` with it at the lock file's name.
  fs::path data_folder_in(const TempDir& tmp) const {
    fs::create_directories(tmp / "data");
    fs::create_directories(tmp / "user");
    put(tmp / "data" / instance::kLockFileName, tmp / "user");
    return tmp / "data";
  }
};

/// A file of the user's, its times long past, so that any write shows.
void users_file(const fs::path& path, const std::string& text, mode_t mode) {
  write_file(path, text);
  ::chmod(path.c_str(), mode);
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), long_ago, 0);
}

std::vector<Stranger> strangers() {
  return {
      {"a symbolic link to a user's file",
       [](const fs::path& at, const fs::path& user) {
         users_file(user / "notes.txt", "the user's own notes\n", 0640);
         fs::create_symlink(user / "notes.txt", at);
       },
       "a symbolic link"},
      {"a symbolic link to nothing",
       [](const fs::path& at, const fs::path& user) { fs::create_symlink(user / "not-yet", at); }, "a symbolic link"},
      {"a named pipe this user may only read", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0444); },
       "a named pipe"},
      {"a named pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0644); }, "a named pipe"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "a folder"},
      // The words would overwrite the user's file under its other name.
      {"a hard link to a user's file",
       [](const fs::path& at, const fs::path& user) {
         users_file(user / "thesis.txt", std::string(3350, 't'), 0644);
         fs::create_hard_link(user / "thesis.txt", at);
       },
       "a file with other names (a hard link)"},
      // Its words name nobody, though they are those of a live copy.
      {"a hard link to a file in the words of a live copy",
       [](const fs::path& at, const fs::path& user) {
         write_file(user / "words", words_of(::getpid()));
         fs::create_hard_link(user / "words", at);
       },
       "a file with other names (a hard link)"},
      {"a file of another user in the words of a live copy",
       [](const fs::path& at, const fs::path&) {
         write_file(at, words_of(::getpid()));
         ::chmod(at.c_str(), 0644);
         (void)::chown(at.c_str(), 65534, 65534);
       },
       "a file of another user"},
      {"a file of another user that anyone may write",
       [](const fs::path& at, const fs::path&) {
         write_file(at, std::string(42893, 'o'));
         ::chmod(at.c_str(), 0666);
         (void)::chown(at.c_str(), 65534, 65534);
       },
       "a file of another user"},
      {"a socket",
       [](const fs::path& at, const fs::path&) {
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, at.c_str(), sizeof a.sun_path - 1);
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
         ::close(s);
       },
       "a socket"},
  };
}

void expect_left_alone_and_guarded(const Stranger& c) {
  SCOPED_TRACE(c.name);
  TempDir tmp;
  const fs::path data = c.data_folder_in(tmp);
  const auto before = snapshot(tmp.path());

  // Whatever stands there, the first copy gets past it at once: a hang is
  // reported, not waited out.
  const Ended first_alone = within(120s, [&] {
    AsAUser user;
    return holds(instance::take(data));
  });
  ASSERT_EQ(first_alone, Ended::Passed) << name_of(first_alone);
  {
    OtherCopy first(data);
    ASSERT_TRUE(first.took_it());
    auto second = instance::take(data);
    const auto* owner = second.ok() ? std::get_if<instance::Owner>(&*second) : nullptr;
    ASSERT_NE(owner, nullptr) << "a second copy beside the first: " << said(second);
    EXPECT_EQ(*owner, instance::Owner{}) << "words read from what is no lock file";
  }
  auto again = instance::take(data);
  ASSERT_TRUE(holds(again)) << said(again);
  EXPECT_EQ(std::get<instance::Lock>(*again).note(),
            (data / instance::kLockFileName).string() + " is " + c.what +
                ", not a lock file: it is left as it is, and the lock on the data folder alone keeps a second "
                "copy out");
  // Nothing followed, made, written or removed.
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST(Instance, WhatStandsAtTheLockFilesNameIsLeftAloneAndTheFolderStaysGuarded) {
  for (const Stranger& c : strangers()) expect_left_alone_and_guarded(c);
}

/// Where the lock calls below make a second name for the lock file.
fs::path second_name;

/// A file system that locks as ever, where someone makes a hard link to the
/// lock file between its open and its lock.
int linked_while_locked(int fd, bool folder) {
  if (!folder) {
    (void)::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD, second_name.c_str(),
                   AT_SYMLINK_FOLLOW);
  }
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

/// The same where no folder can be locked.
int linked_while_locked_where_folders_are_not(int fd, bool folder) {
  return folder ? EBADF : linked_while_locked(fd, folder);
}

// A file that gains another name between the look at it and the words is not
// written either: the words would reach the file under its other name. It is
// left as it is, locked by nobody.
TEST(Instance, ALockFileThatGainsAnotherNameWhileItIsLockedIsNotWritten) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier;  // the lock file's words before, if there is one
  };
  for (const Case& c : std::vector<Case>{
           {"a lock file left by an ended copy", instance::words({4000000, "box"})},
           {"a lock file this copy makes", std::nullopt},
       }) {
    for (const instance::LockCall lock : {linked_while_locked, linked_while_locked_where_folders_are_not}) {
      const bool folders = lock == linked_while_locked;
      SCOPED_TRACE(std::string(c.name) + (folders ? "" : ", where no folder can be locked"));
      TempDir tmp;
      const fs::path data = tmp / "data";
      const fs::path file = data / instance::kLockFileName;
      fs::create_directories(data);
      fs::create_directories(tmp / "user");
      if (c.earlier) write_file(file, *c.earlier);
      second_name = tmp / "user" / "other-name";

      auto taken = instance::take(data, lock);
      ASSERT_TRUE(fs::exists(second_name)) << "the seam made no link";
      EXPECT_EQ(read_file(file), c.earlier.value_or("")) << "written into a file with another name";
      EXPECT_EQ(fs::hard_link_count(file), 2u);
      // Nobody holds the file's lock: it was let go.
      {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file is still locked";
        ::close(fd);
      }
      if (folders) {
        ASSERT_TRUE(holds(taken)) << said(taken);
        EXPECT_EQ(std::get<instance::Lock>(*taken).note(),
                  file.string() +
                      " is a file with other names (a hard link), not a lock file: it is left as it is, and the lock "
                      "on the data folder alone keeps a second copy out");
        // The folder keeps a second copy out.
        EXPECT_EQ(said(instance::take(data)), "refused");
      } else {
        EXPECT_EQ(said(taken), "unguarded: " + file.string() +
                                   " is a file with other names (a hard link), not a lock file, and the data folder "
                                   "itself cannot be locked here (" +
                                   os_error(EBADF) + "), so nothing would keep a second copy out");
      }
      EXPECT_EQ(read_file(file), c.earlier.value_or(""));
    }
  }
}

TEST(Instance, RemovingTheLockFileWhileACopyRunsLetsNoSecondCopyIn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
  };
  for (const Case& c : std::vector<Case>{
           {"deleted", [](const fs::path& f) { fs::remove(f); }},
           {"renamed", [](const fs::path& f) { fs::rename(f, fs::path(f) += ".old"); }},
           {"replaced by a copy of itself",
            [](const fs::path& f) {
              fs::copy_file(f, fs::path(f) += ".new");
              fs::rename(fs::path(f) += ".new", f);
            }},
       }) {
    TempDir tmp;
    const fs::path data = tmp / "data";
    OtherCopy holder(data);
    ASSERT_TRUE(holder.took_it()) << c.name;
    c.change(data / instance::kLockFileName);
    const auto before = snapshot(tmp.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto taken = instance::take(data);
      EXPECT_EQ(said(taken), "refused") << c.name;
    }
    EXPECT_EQ(snapshot(tmp.path()), before) << c.name;
  }
}

// A lock file the holder could not write keeps an earlier copy's words: they
// name nobody, not the computer they came from.
TEST(Instance, WordsTheHolderCouldNotHaveWrittenNameNobody) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const std::string earlier = instance::words({4242, "elsewhere", "boot-there", "pid:[1]", 77});
  write_file(data / instance::kLockFileName, earlier);
  ::chmod((data / instance::kLockFileName).c_str(), 0444);
  OtherCopy holder(data);
  ASSERT_TRUE(holder.took_it());
  ASSERT_EQ(read_file(data / instance::kLockFileName), earlier);
  AsAUser user;
  auto taken = instance::take(data);
  const auto* owner = taken.ok() ? std::get_if<instance::Owner>(&*taken) : nullptr;
  ASSERT_NE(owner, nullptr) << said(taken);
  EXPECT_EQ(instance::refusal(data, *owner, instance::self()),
            "another copy (which process is not known) is already running on the data folder " + data.string() +
                "; this copy leaves without touching it");
}

// On a file system that cannot lock a folder (NFS), the lock file alone keeps
// a second copy out, and a copy of an earlier version, which locks only the
// file, keeps out a copy that locks the folder.
TEST(Instance, WhereNoFolderCanBeLockedTheLockFileGuardsIt) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  OtherCopy file_only(data, folders_unlockable);
  ASSERT_TRUE(file_only.took_it());
  EXPECT_EQ(read_file(data / instance::kLockFileName), words_of(file_only.pid()));
  const auto before = snapshot(tmp.path());
  for (const instance::LockCall lock : {folders_unlockable, static_cast<instance::LockCall>(nullptr)}) {
    auto taken = instance::take(data, lock);
    const auto* owner = taken.ok() ? std::get_if<instance::Owner>(&*taken) : nullptr;
    ASSERT_NE(owner, nullptr) << said(taken);
    EXPECT_EQ(*owner, instance::parse_owner(words_of(file_only.pid())));
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
  file_only.release();
  EXPECT_TRUE(holds(instance::take(data, folders_unlockable)));
}

// There, something else at the lock file's name leaves the folder unguarded:
// the copy must not run, and it touches nothing.
TEST(Instance, WhereNoFolderCanBeLockedSomethingElseAtTheNameKeepsTheCopyOut) {
  for (const Stranger& c : strangers()) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = c.data_folder_in(tmp);
    const auto before = snapshot(tmp.path());
    for (const instance::LockCall lock : {folders_unlockable, nothing_lockable}) {
      const Ended ended = within(120s, [&] {
        AsAUser user;
        auto taken = instance::take(data, lock);
        return taken.ok() && std::holds_alternative<instance::Unguarded>(*taken);
      });
      EXPECT_EQ(ended, Ended::Passed) << name_of(ended);
      if (ended != Ended::Passed) continue;
      auto taken = instance::take(data, lock);
      ASSERT_TRUE(taken.ok()) << taken.error();
      const auto* unguarded = std::get_if<instance::Unguarded>(&*taken);
      ASSERT_NE(unguarded, nullptr) << said(taken);
      const std::string why = os_error(lock == nothing_lockable ? ENOLCK : EBADF);
      EXPECT_EQ(unguarded->why, (data / instance::kLockFileName).string() + " is " + c.what +
                                    ", not a lock file, and the data folder itself cannot be locked here (" + why +
                                    "), so nothing would keep a second copy out");
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// A file system that locks nothing at all: the error says so, and the
// program runs without the guard, as it always has.
TEST(Instance, AFileSystemWithoutLocksIsAnErrorInTheSystemsWords) {
  TempDir tmp;
  auto taken = instance::take(tmp / "data", nothing_lockable);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "the lock file " + (tmp / "data" / instance::kLockFileName).string() +
                               " cannot be locked: " + os_error(ENOLCK));
}

}  // namespace
}  // namespace drawlyne
