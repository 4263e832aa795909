// End-to-end tests of how a run replaces an existing page: the page gets the
// new contents and keeps everything else the old file was (its links, owner,
// group, mode, access control list and extended attributes), in whichever
// way the run has to take to keep them; where the system would not open the
// name for writing, nothing is changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"
#include "support/test_util.h"

namespace {

// A user and group that own nothing here, for runs as an ordinary user; the
// group is the usual one for users, so that a page of that group is
// "another member's".
constexpr uid_t kUser = 65534;
constexpr gid_t kUsersGroup = 100;

// What the page holds before a run.
const std::string kOld = "old page\n";

// Everything a file is besides its contents, as far as a replacement must
// keep it.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;  // every extended attribute

  bool operator==(const Identity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Identity& id) {
  out << "owner " << id.uid << ":" << id.gid << ", mode 0" << std::oct << id.mode << std::dec
      << ", " << id.links << " links, attributes";
  for (const auto& [name, value] : id.attributes)
    out << " " << name << "=" << testing::PrintToString(value);
  return out;
}

// What the file at `path` is besides its contents.
Identity identity_of(const std::string& path) {
  Identity id;
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  id.uid = st.st_uid;
  id.gid = st.st_gid;
  id.mode = st.st_mode & 07777;
  id.links = st.st_nlink;
  char names[65536];
  ssize_t size = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    char value[65536];
    ssize_t n = getxattr(path.c_str(), names + i, value, sizeof value);
    id.attributes[names + i] = n >= 0 ? std::string(value, static_cast<std::size_t>(n)) : "?";
  }
  return id;
}

// Runs a shell command quietly; true when it succeeded.
bool run_command(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The folders of one case: `pages` holds the page, `tmp` is the run's
// folder for temporary files, and both are open to the ordinary user as the
// case sets them.
struct Setting {
  TempDir dir;
  std::string pages = dir.file("pages");
  std::string page = dir.file("pages/page.html");
  std::string tmp = dir.file("tmp");

  Setting() {
    chmod(dir.path().c_str(), 0755);
    mkdir(pages.c_str(), 0755);
    mkdir(tmp.c_str(), 0777);
    chmod(tmp.c_str(), 0777);
    write_file(dir.file("in.txt"), kSmallLinks);
    chmod(dir.file("in.txt").c_str(), 0644);
  }

  RunOptions options(bool as_user) const {
    RunOptions options;
    options.args = {"in.txt", dir.file("pages/page")};
    options.cwd = dir.path();
    options.env = {"TMPDIR=" + tmp};
    if (as_user) {
      options.uid = kUser;
      options.gid = kUsersGroup;
    }
    return options;
  }
};

// True when the tests run as root, as the cases that change owners need.
bool is_root() { return geteuid() == 0; }

// --- the page keeps what the old file is ---

// One way an old page may be, and how it is run over.
struct KeepCase {
  const char* name;  // the case's name in the test's
  const char* what;
  mode_t folder_mode;  // of the folder that holds the page
  bool as_user;        // run as an ordinary user rather than as ourselves
  bool needs_root;     // the setup or the run needs root
  // Sets up the page, which exists already; false where the case cannot
  // be made here.
  std::function<bool(const Setting&)> setup;
};

const KeepCase kKeepCases[] = {
    {"PlainPage", "a plain page", 0755, false, false, nullptr},
    {"AccessControlList", "an access control list", 0755, false, false,
     [](const Setting& s) { return run_command("setfacl -m u:65534:rw,g:100:r,m::rw " + s.page); }},
    {"ExtendedAttributes", "extended attributes of the user and of the system", 0755, false, true,
     [](const Setting& s) {
       return setxattr(s.page.c_str(), "user.origin", "kept", 4, 0) == 0 &&
              setxattr(s.page.c_str(), "trusted.note", "also kept", 9, 0) == 0;
     }},
    {"SetIdBits", "set-user-ID and set-group-ID bits", 0755, false, true,
     [](const Setting& s) {
       return chown(s.page.c_str(), kUser, kUsersGroup) == 0 && chmod(s.page.c_str(), 06755) == 0;
     }},
    {"GroupPageByAnotherMember", "a page of the group, rewritten by another member", 0777, true,
     true,
     [](const Setting& s) {
       return chown(s.page.c_str(), 0, kUsersGroup) == 0 && chmod(s.page.c_str(), 0664) == 0;
     }},
    {"AccessControlListForTheRunner", "an access control list that lets the runner write", 0777,
     true, true,
     [](const Setting& s) {
       return chmod(s.page.c_str(), 0644) == 0 && run_command("setfacl -m u:65534:rw " + s.page);
     }},
    {"SecondHardLink", "a second hard link", 0755, false, false,
     [](const Setting& s) { return link(s.page.c_str(), (s.pages + "/other.html").c_str()) == 0; }},
    {"FolderClosedToTheRunner", "a folder the runner may not write to", 0755, true, true,
     [](const Setting& s) { return chmod(s.page.c_str(), 0666) == 0; }},
    {"AnotherUsersPageInAStickyFolder", "another user's page in a sticky folder", 01777, true, true,
     [](const Setting& s) { return chmod(s.page.c_str(), 0666) == 0; }},
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.what; }

// The page keeps what the old file is, one test for each way it may be, so
// that a case that cannot be set up here is skipped with its reason.
class PageKeeps : public testing::TestWithParam<KeepCase> {};

TEST_P(PageKeeps, WhatTheOldFileIs) {
  const KeepCase& c = GetParam();
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX owners, modes and attributes here";
  if (c.needs_root && !is_root())
    GTEST_SKIP() << "needs root to set up " << c.what;
  Setting s;
  if (c.as_user && !user_can_enter(kUser, kUsersGroup, s.dir.path()))
    GTEST_SKIP() << "needs the test folder " << s.dir.path() << " open to user " << kUser
                 << " here (a folder above it is closed to others; set TMPDIR to one that is not)";
  write_file(s.page, kOld);
  chmod(s.page.c_str(), 0644);
  if (c.setup && !c.setup(s))
    GTEST_SKIP() << "needs setfacl and a file system with access control lists and extended "
                    "attributes here to set up "
                 << c.what;
  ASSERT_EQ(chmod(s.pages.c_str(), c.folder_mode), 0);
  const Identity before = identity_of(s.page);
  const Names names = list_dir(s.pages);

  RunResult r = run_tool(s.options(c.as_user));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", s.page));
  EXPECT_EQ(read_file(s.page), kSmallPage);
  EXPECT_EQ(identity_of(s.page), before);
  EXPECT_EQ(list_dir(s.pages), names);
  EXPECT_EQ(list_dir(s.tmp), Names{});
  for (const std::string& name : names)
    EXPECT_EQ(read_file(s.pages + "/" + name), kSmallPage) << name;
}

INSTANTIATE_TEST_SUITE_P(Replace, PageKeeps, testing::ValuesIn(kKeepCases),
                         [](const testing::TestParamInfo<KeepCase>& info) {
                           return std::string(info.param.name);
                         });

// A user may write a page of their own that they may not read (mode
// 0222): the page is opened for writing alone then, and replaced, its
// owner and mode kept.  Run as an ordinary user, whom the mode binds (as
// root, as the user 65534).
TEST(Replace, UsersOwnPageThatTheyMayNotReadIsReplaced) {
  if (under_emulator())
    GTEST_SKIP() << "POSIX modes";
  Setting s;
  const bool as_user = is_root();
  if (as_user && !user_can_enter(kUser, kUsersGroup, s.dir.path()))
    GTEST_SKIP() << "user " << kUser << " cannot enter the test folder " << s.dir.path();
  write_file(s.page, kOld);
  if (as_user) {
    ASSERT_EQ(chown(s.pages.c_str(), kUser, kUsersGroup), 0);
    ASSERT_EQ(chown(s.page.c_str(), kUser, kUsersGroup), 0);
  }
  ASSERT_EQ(chmod(s.page.c_str(), 0222), 0);
  const Identity before = identity_of(s.page);
  const RunResult r = run_tool(s.options(as_user));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), complete_run("in.txt", s.page));
  EXPECT_EQ(identity_of(s.page), before);
  EXPECT_EQ(list_dir(s.pages), Names{"page.html"});
  ASSERT_EQ(chmod(s.page.c_str(), 0644), 0);
  EXPECT_EQ(read_file(s.page), kSmallPage);
}

// --- names that are not regular files ---

// The page's name still leads to what it was, of file type `type` (S_IFIFO,
// S_IFLNK), with nothing beside it and no temporary file left.
void expect_name_left_as(const Setting& s, mode_t type) {
  struct stat st {};
  EXPECT_EQ(lstat(s.page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, type);
  EXPECT_EQ(list_dir(s.pages), Names{"page.html"});
  EXPECT_EQ(list_dir(s.tmp), Names{});
}

TEST(Replace, NameThatIsNotARegularFileIsWrittenStraight) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX FIFOs and devices here";
  {
    SCOPED_TRACE("a FIFO with a reader");
    Setting s;
    ASSERT_EQ(mkfifo(s.page.c_str(), 0666), 0);
    int reader = open(s.page.c_str(), O_RDONLY | O_NONBLOCK);
    // Held open so that the reader sees no end before the run is over; the
    // page fits in the FIFO's buffer.
    int holder = open(s.page.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(holder, 0);
    RunResult r = run_tool(s.options(false));
    close(holder);
    fcntl(reader, F_SETFL, 0);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, kSmallPage);
    expect_name_left_as(s, S_IFIFO);
  }
  {
    SCOPED_TRACE("a link to /dev/null");
    Setting s;
    ASSERT_EQ(symlink("/dev/null", s.page.c_str()), 0);
    RunResult r = run_tool(s.options(false));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is no longer a device";
    expect_name_left_as(s, S_IFLNK);
  }
  {
    // Its open would wait for a reader for ever; it is refused at once.
    SCOPED_TRACE("a FIFO without a reader");
    Setting s;
    ASSERT_EQ(mkfifo(s.page.c_str(), 0666), 0);
    RunResult r = run_tool(s.options(false));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(" .\r\nError making output")) << r.err;
    expect_name_left_as(s, S_IFIFO);
  }
}

// --- refused where the system refuses ---

// Where the system protects links and files in sticky folders, a run that
// follows a link planted there by another user, or opens another user's file
// there, is refused as any program's open would be: the page cannot be
// made, and the file the name leads to is left as it was.  A protection
// that is off is switched on for the test where the system lets it be.  One
// test for each protection, so that one that stays off shows as skipped.
struct ProtectedCase {
  const char* name;
  const char* what;
  const char* setting;  // the switch in /proc/sys/fs that protects it
  bool link;            // a planted link rather than the file itself
};

const ProtectedCase kProtectedCases[] = {
    {"LinkPlantedByAnotherUser", "a link planted by another user", "protected_symlinks", true},
    {"AnotherUsersFile", "another user's file", "protected_regular", false},
};

void PrintTo(const ProtectedCase& c, std::ostream* out) { *out << c.what; }

// One of the system's protections in sticky folders, on for as long as this
// lives: switched on where it was off and may be switched, and then back
// off at the end.  The switch is the whole machine's, so it is held locked
// meanwhile: a test that relies on it in another run of these tests at the
// same time waits, and cannot find it switched off under its feet.
class SystemProtection {
 public:
  explicit SystemProtection(const std::string& setting)
      : path_("/proc/sys/fs/" + setting), lock_(open(path_.c_str(), O_RDONLY | O_CLOEXEC)) {
    while (lock_ >= 0 && flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
    }
    was_ = read_file(path_);
    if (was_ == "0\n" && write_setting("1"))
      switched_ = true;
  }
  ~SystemProtection() {
    if (switched_)
      write_setting("0");
    if (lock_ >= 0)
      close(lock_);
  }
  SystemProtection(const SystemProtection&) = delete;
  SystemProtection& operator=(const SystemProtection&) = delete;

  bool on() const { return switched_ || (!was_.empty() && was_ != "0\n"); }

 private:
  // Writes `value` to the switch; false where the system does not let us.
  bool write_setting(const char* value) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, value, 1) == 1;
    if (fd >= 0)
      close(fd);
    return written;
  }

  std::string path_;
  int lock_;
  std::string was_;
  bool switched_ = false;
};

class ProtectedNameInAStickyFolder : public testing::TestWithParam<ProtectedCase> {};

TEST_P(ProtectedNameInAStickyFolder, IsRefused) {
  const ProtectedCase& c = GetParam();
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX links here";
  if (!is_root())
    GTEST_SKIP() << "needs root to plant a name as another user";
  const SystemProtection protection(c.setting);
  if (!protection.on())
    GTEST_SKIP() << "needs fs." << c.setting << " on here (it is off, and /proc/sys cannot be "
                 << "written to switch it on), or the system opens " << c.what;
  Setting s;
  const std::string file = c.link ? s.dir.file("victim.html") : s.page;
  write_file(file, kOld);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(s.pages.c_str(), 01777), 0);
  if (c.link) {
    ASSERT_EQ(symlink(file.c_str(), s.page.c_str()), 0);
  }
  ASSERT_EQ(lchown(s.page.c_str(), kUser, kUsersGroup), 0);
  RunResult r = run_tool(s.options(false));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(" .\r\nError making output")) << r.err;
  EXPECT_EQ(read_file(file), kOld);
  EXPECT_EQ(list_dir(s.pages), Names{"page.html"});
}

INSTANTIATE_TEST_SUITE_P(Replace, ProtectedNameInAStickyFolder, testing::ValuesIn(kProtectedCases),
                         [](const testing::TestParamInfo<ProtectedCase>& info) {
                           return std::string(info.param.name);
                         });

// --- faults on a small file system ---

// A file system of its own, small enough to fill, mounted inside a test
// folder for as long as it lives.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& at, const std::string& options) : at_(at) {
    mkdir(at_.c_str(), 0755);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_)
      umount(at_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// Fills the file system of `folder` until about `leave` bytes are free.
void fill_space(const std::string& folder, std::size_t leave) {
  int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string block(4096, 'f');
  for (;;) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0 || fs.f_bavail * fs.f_frsize <= leave)
      break;
    if (write(fd, block.data(), block.size()) <= 0)
      break;
  }
  close(fd);
}

// Uses up every free inode of the file system of `folder`.
void fill_inodes(const std::string& folder) {
  for (int i = 0; i < 100000; ++i) {
    int fd = open((folder + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
      break;
    close(fd);
  }
}

// A link file whose page is about `size` bytes.
std::string links_of_size(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "Title " + std::to_string(i) + "\nhttps://example.org/" + std::to_string(i) +
            "\nsome description of the link\n";
  return text;
}

// The in-place way keeps its promise when the disk fills while the old file
// is being rewritten: the old page comes back byte for byte and nothing is
// left beside it.  And a page whose folder has no free inode, which no
// temporary file can stand beside, is still written, in place.
TEST(Replace, SmallFileSystem) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX file systems here";
  if (!is_root())
    GTEST_SKIP() << "needs root to mount a small file system";
  {
    SCOPED_TRACE("the disk fills while the old page is rewritten");
    Setting s;
    SmallFileSystem fs(s.pages, "size=2m,mode=0755");
    if (!fs.mounted())
      GTEST_SKIP() << "needs the right to mount a file system here";
    const std::string input = links_of_size(300000);
    write_file(s.dir.file("in.txt"), input);
    write_file(s.page, kOld);
    ASSERT_EQ(link(s.page.c_str(), (s.pages + "/other.html").c_str()), 0);
    // Room for the new page beside the old one and for the old contents,
    // but not for the page a second time.
    fill_space(s.pages, 450000);
    const Names names = list_dir(s.pages);
    RunResult r = run_tool(s.options(false));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(" .\r\nError writing output")) << r.err;
    EXPECT_TRUE(read_file(s.page) == kOld)
        << "the page holds " << read_file(s.page).size() << " bytes";
    EXPECT_EQ(identity_of(s.page).links, 2u);
    EXPECT_EQ(list_dir(s.pages), names);
    EXPECT_EQ(list_dir(s.tmp), Names{});
  }
  {
    SCOPED_TRACE("no inode is free beside the page");
    Setting s;
    SmallFileSystem fs(s.pages, "size=2m,nr_inodes=64,mode=0755");
    if (!fs.mounted())
      GTEST_SKIP() << "needs the right to mount a file system here";
    write_file(s.page, kOld);
    fill_inodes(s.pages);
    const Names names = list_dir(s.pages);
    RunResult r = run_tool(s.options(false));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.page), kSmallPage);
    EXPECT_EQ(list_dir(s.pages), names);
    EXPECT_EQ(list_dir(s.tmp), Names{});
  }
}

// Room set aside for the page is only a hint.  What the page does not use
// is given back, so that it takes no more than the blocks its bytes fill
// (and one more, for a file system's own records), on the file system of
// the tests' folder and on a small one; and where less room is free than
// the page might have needed, but enough for what it needs, the page is
// written all the same.
TEST(Replace, RoomSetAsideForThePageIsGivenBack) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX file systems here";
  // Entries whose descriptions begin with '*', which the page leaves out:
  // the page is a small part of the most it could take.
  std::string input;
  for (int i = 0; i < 10000; ++i)
    input += "Title " + std::to_string(i) + "\r\nhttps://example.org/" + std::to_string(i) +
             "\r\n*" + std::string(200, 'x') + "\r\n";
  const auto blocks_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_blocks;
  };
  const auto check = [&](const Setting& s) {
    RunResult r = run_tool(s.options(false));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = read_file(s.page);
    EXPECT_TRUE(page.starts_with(kHead)) << page.substr(0, 200);
    EXPECT_TRUE(page.ends_with(kTail));
    const auto blocks = static_cast<blkcnt_t>((page.size() + 4095) / 4096 * 8 + 8);
    EXPECT_LE(blocks_of(s.page), blocks) << "blocks of 512 bytes for " << page.size() << " bytes";
    EXPECT_EQ(list_dir(s.tmp), Names{});
  };
  {
    SCOPED_TRACE("the tests' file system");
    Setting s;
    write_file(s.dir.file("in.txt"), input);
    write_file(s.page, kOld);
    check(s);
  }
  if (!is_root())
    GTEST_SKIP() << "needs root to mount a small file system";
  {
    SCOPED_TRACE("a small file system with room for the page alone");
    Setting s;
    SmallFileSystem fs(s.pages, "size=2m,mode=0755");
    if (!fs.mounted())
      GTEST_SKIP() << "needs the right to mount a file system here";
    write_file(s.dir.file("in.txt"), input);
    write_file(s.page, kOld);
    fill_space(s.pages, 800000);
    check(s);
  }
}

// --- runs, signals and folders that collide ---

// The names in `dir` that begin with `prefix`.
Names names_beginning(const std::string& dir, const std::string& prefix) {
  Names found;
  for (const std::string& name : list_dir(dir))
    if (name.starts_with(prefix))
      found.push_back(name);
  return found;
}

// True when the system's table of file locks shows one of the processes
// `pids` waiting for a lock that another holds.
bool waits_for_a_lock(const std::vector<pid_t>& pids) {
  std::istringstream table(read_file("/proc/locks"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string number, arrow, kind, mode, access;
    long long pid = 0;
    if (words >> number >> arrow && arrow == "->" && words >> kind >> mode >> access >> pid &&
        std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) != pids.end())
      return true;
  }
  return false;
}

// Keeps the lock `held`, a turn at the page file taken before the runs
// `pids` started, until one of them is seen waiting for it, `done` is set
// or thirty seconds have passed, and then lets it go.  Gives whether a run
// was seen waiting.
bool hold_turn_until_a_run_waits(int held, const std::vector<pid_t>& pids,
                                 const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool waited = false;
  while (!done && !waited && std::chrono::steady_clock::now() < deadline)
    waited = waits_for_a_lock(pids);
  close(held);
  return waited;
}

// Several runs writing one page at once take turns at its file: every run
// ends with status 0, and the page is one run's whole page, whichever way
// it is put in place; a second link still shares its file.  Few entries
// with long descriptions make pages that take long to put in place next to
// the rest of a run, so that the runs do it at the same time.  Where the
// page is rewritten in place, the test takes a turn at the page file before
// the runs start, and a run must be seen in /proc/locks waiting for it in
// every round.
TEST(Replace, RunsAtOnceLeaveOneRunsWholePage) {
  if (under_emulator())
    GTEST_SKIP() << "needs several processes at once here";
  struct Case {
    const char* what;
    bool old_page;
    bool second_link;  // also: a run must be seen waiting for its turn
  };
  const Case cases[] = {
      {"a page with a second link", true, true},
      {"a plain page", true, false},
      {"a new page", false, false},
  };
  constexpr int kRuns = 8;
  std::vector<NumberedLinks> links;
  for (int i = 0; i < kRuns; ++i)
    links.push_back(numbered_links(1000 + 300 * i, "run " + std::to_string(i), 5000));
  const auto input = [](int i) { return "in" + std::to_string(i) + ".txt"; };
  const bool lock_table = file_exists("/proc/locks");
  for (const Case& c : cases) {
    int waited = 0;
    const bool count_waits = lock_table && c.second_link;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      TempDir dir;
      const std::string page = dir.file("page.html"), other = dir.file("other.html");
      for (int i = 0; i < kRuns; ++i)
        write_file(dir.file(input(i)), links[i].text);
      if (c.old_page)
        write_file(page, links.back().page);
      if (c.second_link) {
        ASSERT_EQ(link(page.c_str(), other.c_str()), 0);
      }
      Names names = list_dir(dir.path());
      if (!c.old_page)
        names.push_back("page.html");
      std::sort(names.begin(), names.end());

      // A turn at the page file taken first, as by another run, so that
      // every run that takes turns comes to wait.
      const int held = count_waits ? open(page.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (held >= 0) {
        ASSERT_EQ(flock(held, LOCK_EX), 0);
      }
      std::vector<RunningTool> running;
      std::vector<pid_t> pids;
      for (int i = 0; i < kRuns; ++i) {
        running.push_back(start_tool(in_dir(dir, {input(i), "page"})));
        pids.push_back(running.back().pid);
      }
      // Watched until the last run has ended (the runs are not waited for
      // before then, so their numbers are no other process's).
      bool a_run_waited = false;
      std::atomic<bool> done{false};
      std::thread watch(
          [&] { a_run_waited = held >= 0 && hold_turn_until_a_run_waits(held, pids, done); });
      std::vector<RunResult> results;
      for (int i = 0; i < kRuns; ++i)
        results.push_back(finish_tool(running[i]));
      done = true;
      watch.join();
      waited += a_run_waited;
      for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(results[i].status, 0) << "run " << i << ": " << results[i].err;
        EXPECT_TRUE(is_complete_run(after_banner(results[i].err), input(i), "page.html"))
            << "run " << i << ": " << escaped(results[i].err);
      }
      const std::string now = read_file(page);
      EXPECT_TRUE(std::any_of(links.begin(), links.end(),
                              [&](const NumberedLinks& l) { return l.page == now; }))
          << "the page holds " << now.size() << " bytes, no run's whole page";
      if (c.second_link) {
        EXPECT_TRUE(same_file(page, other)) << "the second link is no longer the page's file";
      }
      EXPECT_EQ(list_dir(dir.path()), names);
    }
    if (count_waits) {
      std::printf("%s: a run waited for its turn in %d rounds of 12\n", c.what, waited);
      EXPECT_EQ(waited, 12) << c.what << ": the runs did not all wait for their turns";
    }
  }
}

// A fault signal (SIGSEGV and the like) that another program sends while
// the page is rewritten in place waits, as the signals that are held do,
// until the page is whole, and then ends the run: the old bytes, whose only
// whole copy is the file they are kept in meanwhile, are never lost.  The
// page is the link file itself, with a second link, so that it is rewritten
// in place; the signal is sent while the file that keeps its old bytes
// stands beside it, by kill() and by sigqueue() in turn.
TEST(Replace, FaultSignalFromOutsideWaitsUntilThePageIsWhole) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX signals here";
  const NumberedLinks links = numbered_links(300000, "new");
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(sig));
    int landed = 0;
    for (int tries = 0; tries < 40 && landed < 2; ++tries) {
      TempDir dir;
      const std::string page = dir.file("links.html"), other = dir.file("other.html");
      write_file(page, links.text);
      ASSERT_EQ(link(page.c_str(), other.c_str()), 0);
      RunOptions options = in_dir(dir, {"links.html", "links"});
      options.core_limit = 0;
      // In a sanitized build the sanitizer would take these signals first.
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env = {
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
          ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
      RunningTool running = start_tool(options);
      // Sent while the old bytes were kept aside when they still are once
      // it has been sent.
      bool in_time = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        if (!names_beginning(dir.path(), ".cobweave-old-").empty()) {
          if (tries % 2 == 0) {
            kill(running.pid, sig);
          } else {
            sigqueue(running.pid, sig, sigval{});
          }
          in_time = !names_beginning(dir.path(), ".cobweave-old-").empty();
          break;
        }
        struct stat st {};
        if (stat(page.c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) == links.page.size())
          break;  // rewritten before it was seen
      }
      RunResult r = finish_tool(running);
      const std::string now = read_file(page);
      EXPECT_TRUE(now == links.text || now == links.page)
          << "the page holds " << now.size() << " bytes, neither the old nor the new one";
      EXPECT_TRUE(same_file(page, other));
      EXPECT_EQ(list_dir(dir.path()), (Names{"links.html", "other.html"}));
      if (in_time) {
        ++landed;
        EXPECT_EQ(r.signal, sig) << "the run was not ended by the signal: " << r.err;
        EXPECT_TRUE(now == links.page) << "the run ended before the page was whole";
      } else if (r.signal == 0) {
        // Done before the signal was sent, or as it was.
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        EXPECT_EQ(r.signal, sig);
        EXPECT_TRUE(now == links.page) << "the run ended before the page was whole";
      }
    }
    EXPECT_GE(landed, 2) << "the signal did not come twice while the page was rewritten in place";
  }
}

// Options for a run under the preloaded fault `fault` (see page_faults.cc).
RunOptions with_fault(RunOptions options, const std::string& fault) {
  return with_preloaded(std::move(options), COBWEAVE_PAGE_FAULTS, {"COBWEAVE_FAULT=" + fault});
}

// Where writes into a page rewritten in place keep failing, so that its old
// bytes cannot be put back either, the run says which file holds them, and
// that file holds them whole.
TEST(Replace, OldBytesThatCannotBePutBackAreNamed) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  Setting s;
  write_file(s.dir.file("in.txt"), numbered_links(3000, "new").text);
  // Longer than one piece of the copy, so that the page is left part new.
  const std::string old = numbered_links(2000, "old").page;
  write_file(s.page, old);
  ASSERT_EQ(link(s.page.c_str(), (s.pages + "/other.html").c_str()), 0);

  RunResult r = run_tool(with_fault(s.options(false), "rewrite"));
  EXPECT_EQ(r.status, 1);
  const Names kept = names_beginning(s.pages, ".cobweave-old-");
  ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(list_dir(s.pages)) << r.err;
  const std::string kept_path = s.pages + "/" + kept[0];
  EXPECT_EQ(after_banner(r.err),
            progress_to_writing("in.txt", s.page) +
                crlf("The old contents of " + s.page + " are kept in " + kept_path + ".\n") +
                "Error writing output");
  EXPECT_TRUE(read_file(kept_path) == old);
  EXPECT_EQ(list_dir(s.pages), (Names{kept[0], "other.html", "page.html"}));
  EXPECT_EQ(list_dir(s.tmp), Names{});
}

// A temporary file that cannot be removed after the page is in place is
// named, one line each, before the run ends as it would: moved over, the
// old page is left under the temporary name; rewritten in place, the copy
// of the old bytes and the new page are.
TEST(Replace, TemporaryFileThatCannotBeRemovedIsNamed) {
  if (under_emulator())
    GTEST_SKIP() << "needs a library preloaded the POSIX way here";
  for (bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "rewritten in place" : "moved over the old page");
    Setting s;
    write_file(s.page, kOld);
    if (second_link) {
      ASSERT_EQ(link(s.page.c_str(), (s.pages + "/other.html").c_str()), 0);
    }
    RunResult r = run_tool(with_fault(s.options(false), "remove"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.page), kSmallPage);
    const Names kept = names_beginning(s.pages, ".cobweave-old-");
    Names left;
    for (const std::string& name : names_beginning(s.pages, ".cobweave-"))
      if (!name.starts_with(".cobweave-old-"))
        left.push_back(name);
    ASSERT_EQ(kept.size(), second_link ? 1u : 0u) << testing::PrintToString(list_dir(s.pages));
    ASSERT_EQ(left.size(), 1u) << testing::PrintToString(list_dir(s.pages));
    std::string lines;
    if (second_link) {
      lines += "Could not remove the temporary file " + s.pages + "/" + kept[0] + ".\n";
      EXPECT_EQ(read_file(s.pages + "/" + kept[0]), kOld);
      EXPECT_EQ(read_file(s.pages + "/" + left[0]), kSmallPage);
    } else {
      EXPECT_EQ(read_file(s.pages + "/" + left[0]), kOld);
    }
    lines += "Could not remove the temporary file " + s.pages + "/" + left[0] + ".\n";
    EXPECT_EQ(after_banner(r.err), progress_to_writing("in.txt", s.page) + crlf(lines + "Done.\n"));
    EXPECT_EQ(list_dir(s.tmp), Names{});
  }
}

// The page's folder moved while the page is written, or moved and a link to
// another folder put under its name, takes the page with it: the run ends
// as always, with the page whole in the folder that was moved, and nothing
// of it in the other folder or left beside it.  A run interrupted after the
// move removes its temporary files from the moved folder too.
TEST(Replace, FolderMovedDuringTheRunTakesThePage) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX folders here";
  struct Case {
    const char* what;
    bool second_link;        // the page is rewritten in place
    bool link_in_its_place;  // a link to another folder under the folder's old name
    bool interrupted;        // SIGTERM right after the move
  };
  const Case cases[] = {
      {"moved", false, false, false},
      {"moved, a link in its place", false, true, false},
      {"moved, the page rewritten in place", true, false, false},
      {"moved, a link in its place, the page rewritten in place", true, true, false},
      {"moved, then interrupted", false, false, true},
      {"moved, a link in its place, then interrupted", false, true, true},
  };
  const NumberedLinks links = numbered_links(200000, "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int landed = 0;
    for (int tries = 0; tries < 40 && landed < 2; ++tries) {
      Setting s;
      const std::string moved = s.dir.file("moved"), elsewhere = s.dir.file("elsewhere");
      ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
      write_file(s.dir.file("in.txt"), links.text);
      write_file(s.page, kOld);
      if (c.second_link) {
        ASSERT_EQ(link(s.page.c_str(), (s.pages + "/other.html").c_str()), 0);
      }
      RunningTool running = start_tool(s.options(false));
      bool seen = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!seen && std::chrono::steady_clock::now() < deadline) {
        const Names names = list_dir(s.pages);
        seen = std::any_of(names.begin(), names.end(), is_temp_name);
        if (!seen && read_file(s.page).size() != kOld.size())
          break;  // the page was in place before its temporary file was seen
      }
      // Moved while the page was written when its temporary file is still
      // there once the folder is moved, and once the signal is sent.
      bool in_time = false;
      if (seen) {
        ASSERT_EQ(rename(s.pages.c_str(), moved.c_str()), 0);
        if (c.link_in_its_place) {
          ASSERT_EQ(symlink(elsewhere.c_str(), s.pages.c_str()), 0);
        }
        if (c.interrupted)
          kill(running.pid, SIGTERM);
        const Names names = list_dir(moved);
        in_time = std::any_of(names.begin(), names.end(), is_temp_name);
      }
      RunResult r = finish_tool(running);
      if (!seen) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      landed += in_time;
      const std::string page = read_file(moved + "/page.html");
      if (c.interrupted && (in_time || r.signal != 0)) {
        EXPECT_EQ(r.signal, SIGTERM) << r.err;
        // A signal that comes while the page is put in place waits for it.
        EXPECT_TRUE(page == kOld || page == links.page)
            << "the page holds " << page.size() << " bytes";
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(after_banner(r.err), complete_run("in.txt", s.page));
        EXPECT_TRUE(page == links.page) << "the page holds " << page.size() << " bytes";
      }
      EXPECT_EQ(list_dir(moved),
                c.second_link ? (Names{"other.html", "page.html"}) : (Names{"page.html"}));
      if (c.second_link) {
        EXPECT_TRUE(same_file(moved + "/page.html", moved + "/other.html"));
      }
      EXPECT_EQ(list_dir(elsewhere), Names{});
      EXPECT_EQ(list_dir(s.tmp), Names{});
    }
    EXPECT_GE(landed, 2) << "the folder was never moved while the page was written";
  }
}

// A page rewritten in place by its owner keeps its set-user-ID and
// set-group-ID bits, which the system clears when a user without the right
// to set them writes the file.  Run as an ordinary user: as the user
// kUser when the tests run as root, else as ourselves.
TEST(Replace, SetIdBitsStayOnAPageRewrittenInPlace) {
  if (under_emulator())
    GTEST_SKIP() << "needs POSIX modes here";
  Setting s;
  write_file(s.page, kOld);
  ASSERT_EQ(link(s.page.c_str(), (s.pages + "/other.html").c_str()), 0);
  RunOptions options = s.options(false);
  if (is_root()) {
    if (!user_can_enter(kUser, kUsersGroup, s.dir.path()))
      GTEST_SKIP()
          << "needs the test folder " << s.dir.path() << " open to user " << kUser
          << " here (a folder above it is closed to others; set TMPDIR to one that is not)";
    ASSERT_EQ(chown(s.page.c_str(), kUser, kUsersGroup), 0);
    options = s.options(true);
  }
  ASSERT_EQ(chmod(s.page.c_str(), 06755), 0);
  const Identity before = identity_of(s.page);
  ASSERT_NE(before.mode & S_ISUID, 0u);

  RunResult r = run_tool(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(s.page), kSmallPage);
  EXPECT_EQ(identity_of(s.page), before);
  EXPECT_EQ(list_dir(s.tmp), Names{});
}

}  // namespace
