// Putting a block of bytes under a file name: by a rename where nobody can
// tell the difference, in place otherwise. POSIX glue: file descriptors,
// links, owners and extended attributes.
#include "sound/safe_save.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

enum { MAX_LINKS = 40 };  // symbolic links followed before ELOOP, as the kernel does

// Follows symbolic links from name to the path a save writes: the first
// that is not a link, or the target of a dangling one. Gives false with
// errno set when a link cannot be read or there are too many.
static bool resolve_target(const char* name, std::string& target)
{
   target = name;
   for (int i = 0; i < MAX_LINKS; i++) {
      struct stat st;
      if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
         return true;  // not a link, or nothing there yet: the name itself
      char link[PATH_MAX];
      ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
      if (n < 0)
         return false;
      link[n] = '\0';
      size_t slash = target.rfind('/');
      if (link[0] == '/' || slash == std::string::npos)
         target = link;
      else
         target = target.substr(0, slash + 1) + link;
   }
   errno = ELOOP;
   return false;
}

// The folder part of a path, with its slash ("" for the current folder).
static std::string folder_of(const std::string& path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A mkstemp template beside target: ".<name>.XXXXXX", the name shortened
// (at a character's first byte) so that the whole fits the folder's longest
// name.
static std::string temporary_template(const std::string& target)
{
   std::string folder = folder_of(target);
   std::string name = target.substr(folder.size());
   long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
   if (name_max <= 0)
      name_max = NAME_MAX;
   size_t room = name_max > 16 ? (size_t)name_max - 8 : 8;  // "." and ".XXXXXX"
   if (name.size() > room) {
      size_t cut = room;
      while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80)
         cut--;
      name.resize(cut);
   }
   return folder + "." + name + ".XXXXXX";
}

// Writes all size bytes to fd; *written counts those that went out.
static bool write_all(int fd, const char* data, size_t size, size_t* written)
{
   *written = 0;
   while (*written < size) {
      ssize_t n = write(fd, data + *written, size - *written);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         if (n == 0)
            errno = EIO;
         return false;
      }
      *written += (size_t)n;
   }
   return true;
}

// Whether the file carries extended attributes (ACLs are kept in them),
// which a new file would not have.
static bool has_xattrs(const char* path)
{
   return listxattr(path, NULL, 0) > 0;
}

static bool writable(const char* path)
{
   return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// Whether the disk and the file size limit are known not to take size bytes
// in the open file fd. Reserving the blocks changes neither the file's
// length nor its contents; a file system that cannot reserve says nothing.
static bool foreseen_not_to_fit(int fd, size_t size)
{
   struct rlimit r;
   if (getrlimit(RLIMIT_FSIZE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && size > r.rlim_cur) {
      errno = EFBIG;
      return true;
   }
   if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) != 0 &&
       (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
      return true;
   return false;
}

// Writes the bytes over the existing regular file target.
static SAFE_SAVE_RESULT write_in_place(const char* target, const char* data, size_t size)
{
   // O_NONBLOCK: should the name have become a FIFO meanwhile, opening it
   // must not wait for a reader.
   int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0)
      return SAFE_SAVE_UNTOUCHED;
   struct stat st;
   int refused = 0;
   if (fstat(fd, &st) != 0)
      refused = errno;
   else if (!S_ISREG(st.st_mode))
      refused = EINVAL;
   else if (foreseen_not_to_fit(fd, size))
      refused = errno;
   if (refused) {
      close(fd);
      errno = refused;
      return SAFE_SAVE_UNTOUCHED;
   }
   size_t written = 0;
   bool truncated = false;
   bool ok = write_all(fd, data, size, &written);
   ok = ok && (truncated = ftruncate(fd, (off_t)size) == 0);
   ok = ok && fsync(fd) == 0;
   int e = errno;
   if (close(fd) != 0 && ok) {
      ok = false;
      e = errno;
   }
   if (ok)
      return SAFE_SAVE_DONE;
   errno = e;
   return written > 0 || truncated ? SAFE_SAVE_DAMAGED : SAFE_SAVE_UNTOUCHED;
}

// The outcome of a save by rename that could not take place.
enum rename_outcome { RENAMED, RENAME_FAILED, RENAME_UNFIT };

// Writes the bytes to a new file beside target and renames it over target.
// `old` is the existing file's status, or null when there is none. Gives
// RENAME_UNFIT, with nothing changed, when the new file cannot be made the
// old one's twin (its group cannot be set) or not be created beside an
// existing one, so that the caller writes in place instead.
static rename_outcome write_by_rename(const std::string& target, const struct stat* old, const char* data,
                                      size_t size)
{
   std::string tmp = temporary_template(target);
   int fd = mkstemp(tmp.data());
   if (fd < 0)
      return old ? RENAME_UNFIT : RENAME_FAILED;

   mode_t mode;
   if (old) {
      mode = old->st_mode & 0777;
   } else {
      // The umask can only be read by setting it; it is set back at once
      // (no other thread of the program creates files).
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
   }
   struct stat st;
   bool twin = fstat(fd, &st) == 0;
   if (twin && old && st.st_gid != old->st_gid)
      twin = fchown(fd, (uid_t)-1, old->st_gid) == 0;
   twin = twin && fchmod(fd, mode) == 0;
   if (!twin) {
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      errno = e;
      return old ? RENAME_UNFIT : RENAME_FAILED;
   }

   size_t written = 0;
   bool ok = write_all(fd, data, size, &written) && fsync(fd) == 0;
   int e = errno;
   if (close(fd) != 0 && ok) {
      ok = false;
      e = errno;
   }
   if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
      ok = false;
      e = errno;
   }
   if (!ok) {
      unlink(tmp.c_str());
      errno = e;
      return RENAME_FAILED;
   }

   // The rename is only lasting once the folder is synced. A folder that
   // cannot be synced (some file systems cannot) does not undo the save.
   std::string folder = folder_of(target);
   int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
   }
   return RENAMED;
}

int safe_save_check(const char* filename)
{
   std::string target;
   if (!filename || !*filename) {
      errno = ENOENT;
      return -1;
   }
   if (!resolve_target(filename, target))
      return -1;
   struct stat st;
   if (stat(target.c_str(), &st) != 0)
      return 0;  // nothing there yet: whether it can be created shows when it is
   if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return -1;
   }
   return writable(target.c_str()) ? 0 : -1;
}

enum SAFE_SAVE_RESULT safe_save(const char* filename, const void* data, size_t size)
{
   std::string target;
   if (safe_save_check(filename) != 0 || !resolve_target(filename, target))
      return SAFE_SAVE_UNTOUCHED;
   const char* bytes = static_cast<const char*>(data);

   struct stat st;
   bool exists = stat(target.c_str(), &st) == 0;
   std::string folder = folder_of(target);
   bool by_rename = !exists || (st.st_nlink == 1 && st.st_uid == geteuid() &&
                                writable(folder.empty() ? "." : folder.c_str()) && !has_xattrs(target.c_str()));
   if (by_rename) {
      switch (write_by_rename(target, exists ? &st : NULL, bytes, size)) {
      case RENAMED:
         return SAFE_SAVE_DONE;
      case RENAME_FAILED:
         return SAFE_SAVE_UNTOUCHED;
      case RENAME_UNFIT:
         break;
      }
   }
   return write_in_place(target.c_str(), bytes, size);
}
