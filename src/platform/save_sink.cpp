#include "platform/save_sink.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "platform/file_metadata.h"
#include "platform/number_format.h"
#include "platform/process_limits.h"
#include "platform/save_reasons.h"
#include "platform/save_target.h"

namespace vellumark {

using save::ReasonText;
using save::TUnfinishedFiles;

namespace {

constexpr size_t kBufferSize = 1 << 20;

// A failure that leaves the temporary file short of room, where overwriting
// the old file would need none.
bool NoRoom(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

// A rename (or a new name) that the folder or the file system refuses where
// a write into the file would still be allowed: a sticky folder, a file
// mounted over the target, a refusal of the security module.
bool RenameRefused(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == EBUSY || error_number == EXDEV;
}

// Syncs fd (a file or a folder): 0, or the errno. A file system that
// cannot sync it (EINVAL) has nothing to sync.
int Sync(int fd) noexcept { return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno; }

// Writes all of data at offset: 0, or the errno of the write that failed.
int WriteAt(int fd, const uint8_t* data, size_t size, off_t offset) noexcept {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

// Writes document over the regular file fd: 0, or the errno of the failure.
// The order loses least on a failure: the bytes past the old end go first,
// since only they need new space (a full disk, a quota fail there), and when
// they fail the file is cut back to its old length, unchanged. The old bytes
// are overwritten next, which needs no new space on most file systems; only a
// failure there (an I/O error) leaves the file damaged. A shorter document
// cuts the file last, so that nothing is lost before the new bytes are in
// place.
int WriteOverFile(int fd, const std::vector<uint8_t>& document) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const size_t size = document.size();
  const size_t overwritten = std::min(size, static_cast<size_t>(st.st_size));
  if (size > overwritten) {
    if (const int e = WriteAt(fd, document.data() + overwritten, size - overwritten, st.st_size)) {
      // Should the cut fail too, the old bytes are still intact, with some
      // of the new ones after them.
      [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size);
      return e;
    }
  }
  if (const int e = WriteAt(fd, document.data(), overwritten, 0)) return e;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  return Sync(fd);
}

// Reserves on the disk the room for size bytes from the start of the regular
// file fd, keeping its size, where the file system can (others go without):
// 0, or the errno.
int ReserveRoom(int fd, size_t size) noexcept {
  if (size == 0) return 0;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Writes document through a FIFO or a device from where it stands, as a
// plain overwrite would: 0, or the errno of the failure. The descriptor was
// opened without blocking, so that a FIFO without a reader is refused at
// once; the write itself waits for the reader.
int WriteThrough(int fd, const std::vector<uint8_t>& document) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  for (size_t done = 0; done < document.size();) {
    const ssize_t n = ::write(fd, document.data() + done, document.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Syncs a folder, so that the names just made in it outlast a crash: 0, or
// the errno. A folder held only by an O_PATH descriptor (one the user may
// not read) cannot be synced.
int SyncFolderOf(int folder) noexcept {
  const int flags = ::fcntl(folder, F_GETFL);
  if (flags < 0) return errno;
  return (flags & O_PATH) != 0 ? 0 : Sync(folder);
}

// The descriptors that the save of target holds once opened, and the most
// it holds for a moment while it opens, as the account in save_sink.h counts
// them, judged from what stands at target now.
struct TSaveDescriptors {
  size_t Held;
  size_t WhileOpening;
};

TSaveDescriptors DescriptorsOfSave(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // Nothing there: a new file and its folder. Any other answer fails the
    // save's first open.
    return errno == ENOENT ? TSaveDescriptors{2, 2} : TSaveDescriptors{0, 3};
  }
  // The target, its folder and the replacing file; in place or into a
  // stream the target alone.
  if (S_ISREG(st.st_mode) && save::OwnedWithOneLink(st)) return {3, 3};
  return {1, 3};
}

}  // namespace

TSaveSink::TSaveSink(const std::string& target_path) : target_(target_path) {
  if (TUnfinishedFiles::Get().Ending()) throw TFileError("Cannot create file", target_, ReasonText(save::kEnding));
  // The two opens of a save, side by side (save_target.h says why each is
  // safe): the first, by the name given, judged by the kernel ...
  target_file_ = save::OpenTargetFile(target_, opened_);
  save::TEntry entry = target_file_ ? save::EntryOfOpenedFile(target_, target_file_.Get(), opened_)
                                    : save::EntryForNewFile(target_);
  // ... and, in a sticky folder, the creating one at the entry that holds the
  // file the first reached.
  if (target_file_ && entry.Folder && save::Sticky(entry.Folder.Get())) {
    save::CheckCreatingOpen(target_, entry, opened_);
  }
  const bool folder_allows_rename = entry.Folder && save::FolderAllowsRename(entry.Folder.Get());
  save::TSaveTargetFacts facts;
  facts.Exists = bool(target_file_);
  facts.Regular = S_ISREG(opened_.st_mode);
  facts.OwnedWithOneLink = save::OwnedWithOneLink(opened_);
  facts.Renamable = folder_allows_rename;
  way_ = save::ChooseSaveWay(facts);
  switch (way_) {
    case ESaveWay::NewFile: {
      // A named temporary file only where its name can go again.
      if (const int e = temp_.Create(std::move(entry), folder_allows_rename, 0666)) {
        throw TFileError("Cannot create file", target_, ReasonText(e));
      }
      break;
    }
    case ESaveWay::Replace:
      PrepareReplacement(std::move(entry));
      break;
    case ESaveWay::InPlace:
    case ESaveWay::Stream:
      break;
  }
  if (!InMemory()) pending_.reserve(kBufferSize);
}

TSaveSink::~TSaveSink() {
  if (state_ != EState::Committed) GiveRoomBack();
}

// The new file takes over all that a rename would otherwise change, before
// its first byte (CarryOver); where anything cannot be carried, the file is
// written in place, which keeps it all.
void TSaveSink::PrepareReplacement(save::TEntry entry) {
  // Private until it is the old file's: a named file could be read meanwhile.
  int e = temp_.Create(std::move(entry), true, 0600);
  if (e == 0 && save::CarryOver(target_file_.Get(), opened_, temp_.Fd()) != 0) e = save::kNotCarried;
  if (e != 0) FallBackOrFail("Cannot create file", e);
}

void TSaveSink::Fail(const char* what, const std::string& reason) {
  state_ = EState::Failed;
  temp_.Discard();
  GiveRoomBack();
  target_file_.Reset();
  std::vector<uint8_t>().swap(pending_);
  std::vector<uint8_t>().swap(document_);
  throw TFileError(what, target_, reason);
}

void TSaveSink::Fail(const char* what, int error_number) { Fail(what, ReasonText(error_number)); }

const char* TSaveSink::RefusalReason() const {
  return state_ == EState::Failed ? "the save has failed" : "file is closed";
}

// The one decision on a failure of the temporary file. Only a Replace save
// has an old file to write into instead, and it does so only where that
// write would not meet the same failure: the temporary file could not take
// what the old file has, found no room where overwriting needs none, or had
// its name or rename refused by the folder, the file system or a security
// module; or the old file's name holds another file by the commit.
void TSaveSink::FallBackOrFail(const char* what, int error_number) {
  const bool writable_in_place = NoRoom(error_number) || RenameRefused(error_number) ||
                                 error_number == save::kNotCarried || error_number == save::kOldFileLostItsName;
  if (way_ != ESaveWay::Replace || !writable_in_place) Fail(what, error_number);
  FallBackToInPlace();
}

// What the temporary file holds is read back, the file let go at once (its
// room may be what the write in place needs), and the rest of the document
// kept in memory to be written over the old file on Commit().
void TSaveSink::FallBackToInPlace() {
  std::vector<uint8_t> document;
  document.reserve(static_cast<size_t>(written_) + pending_.size());
  document.resize(static_cast<size_t>(written_));
  for (size_t done = 0; done < document.size();) {
    const ssize_t n = ::pread(temp_.Fd(), document.data() + done, document.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      Fail("Cannot write file", n < 0 ? errno : EIO);
    }
    done += static_cast<size_t>(n);
  }
  document.insert(document.end(), pending_.begin(), pending_.end());
  document_ = std::move(document);
  std::vector<uint8_t>().swap(pending_);
  temp_.Discard();
  written_ = 0;
  way_ = ESaveWay::InPlace;
}

void TSaveSink::Write(const void* data, size_t size) {
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, RefusalReason());
  const auto* p = static_cast<const uint8_t*>(data);
  if (!InMemory() && pending_.size() + size > kBufferSize) Flush();
  if (!InMemory() && size >= kBufferSize) {
    WriteToTemporary(p, size);  // large blocks go straight to the file, without a copy
    if (!InMemory()) return;    // else a fallback took what came before, and this block follows
  }
  std::vector<uint8_t>& kept = InMemory() ? document_ : pending_;
  kept.insert(kept.end(), p, p + size);
}

// Writes data after what the temporary file holds; only pending_ or a block
// written past it (pending_ then empty) comes here, so that a fallback on a
// full disk carries everything before it.
void TSaveSink::WriteToTemporary(const uint8_t* data, size_t size) {
  const int e = WriteAt(temp_.Fd(), data, size, static_cast<off_t>(written_));
  if (e == 0) {
    written_ += static_cast<int64_t>(size);
    return;
  }
  FallBackOrFail("Cannot write file", e);
}

void TSaveSink::Flush() {
  WriteToTemporary(pending_.data(), pending_.size());
  pending_.clear();  // written, or carried into the document by a fallback
}

void TSaveSink::CheckFileSizeLimit() {
  // A write the file size limit stops half-way would leave the file damaged
  // once the new document is longer than the limit: refused before the file
  // is touched.
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && document_.size() > limit.rlim_cur) {
    Fail("Cannot write file", EFBIG);
  }
}

void TSaveSink::Finish() {
  if (state_ == EState::Finished) return;
  if (state_ != EState::Open) throw TFileError("Cannot write file", target_, RefusalReason());
  if (!InMemory()) {
    Flush();
    std::vector<uint8_t>().swap(pending_);
  }
  // Asked again: a fallback in Flush() leaves no temporary file to sync.
  if (!InMemory()) {
    if (const int e = Sync(temp_.Fd())) FallBackOrFail("Cannot write file", e);
  }
  if (way_ == ESaveWay::NewFile) {
    // Saying now that the name has been taken (a folder put there, say)
    // keeps the other files of a set from being committed first.
    if (const int e = save::EntryTaken(temp_.Entry())) Fail("Cannot write file", e);
  }
  if (way_ == ESaveWay::InPlace) {
    CheckFileSizeLimit();
    ReserveRoomInPlace();
  }
  state_ = EState::Finished;
}

// A write in place needs its new bytes' room only at the commit, and a set
// commits its files one after another: the room is reserved now, so that a
// full disk fails the save, and the set, before any file changes.
void TSaveSink::ReserveRoomInPlace() {
  struct stat st {};
  if (::fstat(target_file_.Get(), &st) != 0) Fail("Cannot write file", errno);
  // Set first: a reservation that fails part-way may keep what it took.
  room_reserved_past_end_ = document_.size() > static_cast<size_t>(st.st_size);
  if (const int e = ReserveRoom(target_file_.Get(), document_.size())) Fail("Cannot write file", e);
}

// Room reserved past the end of a file the save did not write stays taken on
// most file systems until the file is cut: it is cut to the size it has.
void TSaveSink::GiveRoomBack() noexcept {
  if (!room_reserved_past_end_) return;
  room_reserved_past_end_ = false;
  struct stat st {};
  if (::fstat(target_file_.Get(), &st) != 0) return;
  [[maybe_unused]] const int cut = ::ftruncate(target_file_.Get(), st.st_size);
}

void TSaveSink::CommitNew() {
  // A rename must replace the file opened at the start; where its name now
  // holds another, that file is left alone, and the one opened at the start
  // is written in place, as an overwrite that opened it then would.
  const struct stat* replaced = way_ == ESaveWay::Replace ? &opened_ : nullptr;
  if (const int e = temp_.Place(replaced)) FallBackOrFail("Cannot write file", e);
}

void TSaveSink::CommitInPlace() {
  CheckFileSizeLimit();
  const char* what = "Cannot write file";
  int e = TUnfinishedFiles::Get().RunUnlessEnding(
      [&]() noexcept { return WriteOverFile(target_file_.Get(), document_); });
  if (e == 0) room_reserved_past_end_ = false;  // the file is the document's length now
  if (e == 0 && (e = target_file_.Close()) != 0) what = "Cannot close file";
  if (e != 0) Fail(what, e);
}

void TSaveSink::CommitStream() {
  // Not under the lock: the reader of a FIFO may never come, and a program
  // that ends must not wait for it.
  const char* what = "Cannot write file";
  int e = TUnfinishedFiles::Get().Ending() ? save::kEnding : WriteThrough(target_file_.Get(), document_);
  if (e == 0 && (e = target_file_.Close()) != 0) what = "Cannot close file";
  if (e != 0) Fail(what, e);
}

void TSaveSink::PutInPlace() {
  Finish();
  if (!InMemory()) CommitNew();
  // CommitNew() may have moved the save in place.
  if (way_ == ESaveWay::InPlace) CommitInPlace();
  if (way_ == ESaveWay::Stream) CommitStream();
  target_file_.Reset();
  std::vector<uint8_t>().swap(document_);
  state_ = EState::Committed;
}

void TSaveSink::SyncFolder() {
  const int e = PlacedFolder() >= 0 ? SyncFolderOf(PlacedFolder()) : 0;
  ReleaseFolder();
  if (e != 0) Fail("Cannot write file", e);
}

void TSaveSink::Commit() {
  PutInPlace();
  SyncFolder();
}

void CommitSaves(const std::vector<TSaveSink*>& saves) {
  std::exception_ptr failure;
  try {
    for (TSaveSink* save : saves) save->PutInPlace();
  } catch (...) {
    failure = std::current_exception();
  }
  // Each folder once, after the last file placed in it. The files placed
  // before a failed commit stand in place all the same, so their folders are
  // synced too, and the commit's failure is the one raised.
  std::vector<std::pair<dev_t, ino_t>> synced;
  for (TSaveSink* save : saves) {
    struct stat folder {};
    if (save->PlacedFolder() < 0) continue;
    if (::fstat(save->PlacedFolder(), &folder) == 0) {
      const std::pair<dev_t, ino_t> id{folder.st_dev, folder.st_ino};
      if (std::find(synced.begin(), synced.end(), id) != synced.end()) {
        save->ReleaseFolder();
        continue;
      }
      synced.push_back(id);
    }
    if (!failure) {
      save->SyncFolder();
      continue;
    }
    try {
      save->SyncFolder();
    } catch (const TFileError&) {
      // The failed commit is what the set reports.
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void CheckRoomForSaves(const std::vector<std::string>& targets) {
  size_t needed = 0;
  size_t extra_while_opening = 0;
  for (const std::string& target : targets) {
    const TSaveDescriptors save = DescriptorsOfSave(target);
    needed += save.Held;
    extra_while_opening = std::max(extra_while_opening, save.WhileOpening - save.Held);
  }
  needed += extra_while_opening;
  const size_t left = OpenFilesLeft();
  if (needed <= left) return;
  std::string message = "Cannot save these ";
  AppendInt(message, targets.size());
  message += " files together: saving them needs up to ";
  AppendInt(message, needed);
  message += " open files at once, and this program may open only ";
  AppendInt(message, left);
  message += " more (the system's limit of open files).";
  throw TError(message);
}

void DiscardUnfinishedFiles() noexcept { TUnfinishedFiles::Get().End(); }

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  TSaveSink sink(path);
  sink.Write(data, size);
  sink.Commit();
}

}  // namespace vellumark
