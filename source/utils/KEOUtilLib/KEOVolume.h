// KEOVolume: one storage volume seen from a root folder (its label, serial
// number and kind), and a current directory below that root from which a
// plug-in walks folders, lists entries and asks about files.
//
//   KEO::KEOVolume volume(root);              // C:\Media\, \\server\share\ or /mnt/card
//   volume.ChangeDir(clips);                  // C:\Media\Clips\ , or /mnt/card/Clips/
//   tevUInt64 token = 0;
//   for (ITEVString* name = volume.GetFirstFile(pattern /* *.mxf */, token); name != nullptr;
//        name = volume.GetNextFile(token)) {
//     tevInt64 seconds = volume.GetModificationDate(name);
//     name->Release();
//   }
//
// Members throw a failing result code as a tevInt32 (KEO_E_NOT_INITIALIZED
// before the library is started, KEO_E_INVALID_PATH for an unusable root, a
// host failure unchanged); ChangeDir returns KEO_E_DIR_NOT_FOUND instead of
// throwing it. Failures that the volume survives are logged through its
// logger, named "KEOUtilLib". A volume takes no lock: one thread at a time
// per volume, const members included (they move the file search).
//
// On POSIX the paths the volume hands out are native: the stored root reads
// with slashes (/mnt/card stays /mnt/card, C:\Media becomes C:/Media), the
// separator is the slash, and `\` separates the names given to ChangeDir as
// `/` does. Drive and UNC forms still work (see the platform layer): a drive
// X: is the folder that KEO_DRIVE_X names, \\server\share the mount point of
// that network share. Entries list "." and ".." first, then in the order
// NTFS keeps them.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

enum _KEOVolumeType : tevInt32 {
  kKEOVolumeTypeUnknown = -1,  // not determined, no such root, RAM disk
  kKEOVolumeTypeFixed = 0,
  kKEOVolumeTypeRemovable = 1,
  kKEOVolumeTypeRemote = 2,
  kKEOVolumeTypeCDROM = 3,
};

// The volume's one file search; defined by the implementation.
struct InternalIteratorData;
// The names of the directories entered below the root, outermost first.
struct InternalDirQueue;

class KEO_API KEOVolume {
 public:
  // A volume for `root` (borrowed), or one without a root when `root` is
  // null. The root is copied as UTF-16 after resolution: a leading run of
  // ..\ units climbs from the current directory (..\Media with C:\Host\bin
  // gives C:\Host\Media; on POSIX ../ counts as well), and any other
  // relative form is resolved against the current directory too. Throws KEO_E_INVALID_PATH when the current
  // directory cannot be read or the root has neither a drive form (X:\ or
  // X:/) nor a leading `\` or `/`; a failure to read the volume information
  // is logged and leaves the label null.
  explicit KEOVolume(ITEVString* root = nullptr);
  // Ends the search and releases everything the volume owns.
  ~KEOVolume();
  // Not copyable by construction: a copy would own nothing of its own.
  KEOVolume(const KEOVolume&) = delete;
  // Takes new references to `other`'s root, separator and label and copies
  // its logger name, directory queue, serial number and kind; this volume
  // keeps its own file search. Self-assignment changes nothing. On a throw
  // (a host failure while copying the queue) this volume is unchanged.
  KEOVolume& operator=(const KEOVolume& other);

  // A new root, resolved as the constructor does, and the position back at
  // it; the volume information is read again. Null gives the volume without
  // a root. Throws as the constructor does (only negative codes); the steps
  // before a failure stay done. An open file search stays open.
  void SetRoot(ITEVString* root);

  // The volume's own objects with one more reference each (the caller
  // releases it), or null when there is none.
  ITEVString* GetRoot() const;
  ITEVString* GetPathSeparator() const;
  ITEVString* GetVolumeLabel() const;
  tevUInt32 GetVolumeSerialNumber() const;
  _KEOVolumeType GetVolumeType();

  // Enters `dir` (one name, or names joined by the separator) below the
  // current directory: S_OK, or KEO_E_DIR_NOT_FOUND with the position
  // unchanged when it is no directory there. Text with a piece that is
  // exactly ".." (.., ..\, a\.., ..\..) goes one level up instead, never
  // above the root; Reel..2 is a name. Null goes back to the root. Other
  // failures are thrown.
  tevInt32 ChangeDir(ITEVString* dir);
  // A new string (the caller owns it) with the current directory's path:
  // the root, its separator, each entered name and a separator after it.
  // Null, with a message, when the root's text is unavailable; throws
  // KEO_E_NOT_INITIALIZED for a volume without a root.
  ITEVString* GetFullPath() const;
  // 1 when `name` is a directory in the current directory, else 0.
  _tevBool DirExists(ITEVString* name) const;
  // Starts a search in the current directory for `name` (a name or a
  // pattern with * and ?), closing any earlier one, and sets `fileIterator`
  // to the token of the volume's search. The first entry's name as a new
  // string (the caller owns it), or null without a message and with the
  // token unchanged when nothing matches.
  ITEVString* GetFirstFile(ITEVString* name, tevUInt64& fileIterator) const;
  // The next entry's name as a new string, or null at the end of the listing
  // (again on every later call) and on failure. A token that this volume
  // did not issue is refused with a message and never followed.
  ITEVString* GetNextFile(tevUInt64& fileIterator) const;
  // The last-write time of `name` in the current directory as seconds since
  // the Unix epoch: the file time moved by the local offset to UTC in force
  // now, then read back as local time with daylight saving decided for its
  // date (as the Windows runtime does). 0, with a message, on failure; -1
  // for a date outside 1970 to 3000.
  tevInt64 GetModificationDate(ITEVString* name) const;

 private:
  void ResolveRootPath(ITEVString* root);
  tevInt32 DeriveSeparator();
  tevInt32 GetVolumeInfo();
  void DeleteInternalIteratorData(_tevBool deleteData);
  // The current directory's path followed by `name`, as a new string.
  ITEVString* EntryPath(ITEVString* name) const;
  void ReleaseStrings();

  ITEVString* mRoot;
  mutable KEOLogger mLogger;
  InternalIteratorData* mIterator;
  InternalDirQueue* mDirQueue;
  ITEVString* mSeparator;
  ITEVString* mLabel;
  tevUInt32 mSerialNumber;
  _KEOVolumeType mVolumeType;
};

}  // namespace KEO
