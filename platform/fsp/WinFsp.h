// The user-mode file-system driver interface the vault adapter is written against: the callback
// table, the records it exchanges, the status values and the functions that create, mount, serve
// and stop one file system. This is our own declaration of the part of WinFsp's C interface the
// adapter uses, laid out as WinFsp 2.x lays out its records (64-bit). On Linux a FUSE bridge
// serves it (platform/fsp/posix); on Windows the functions forward to the installed WinFsp
// library, loaded when the first file system is created (platform/fsp/win32).
//
// Text is UTF-16 on every platform (WCHAR is char16_t, since wchar_t is 32 bits wide on Linux).
// Mounted paths use '\' as separator and begin with one; the root is "\".
//
// Do not include this header together with <windows.h>: its PWSTR and NTSTATUS differ from the
// Windows SDK's on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- basic types --------------------------------------------------------------------------------

typedef int32_t NTSTATUS;
typedef uint8_t BOOLEAN;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint32_t ULONG;  // 32 bits as on Windows, not the 64-bit unsigned long of Linux
typedef ULONG* PULONG;
typedef UINT32* PUINT32;
typedef size_t SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef void VOID;
typedef void* PVOID;
typedef void* HANDLE;
typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef void* PSECURITY_DESCRIPTOR;
typedef UINT32 SECURITY_INFORMATION;

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// ---- status values ------------------------------------------------------------------------------

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000Eu);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035u);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003Au);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043u);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056u);
inline constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007Fu);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009Au);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = static_cast<NTSTATUS>(0xC00000A2u);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BAu);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4u);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101u);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103u);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = static_cast<NTSTATUS>(0xC000011Fu);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106u);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120u);
inline constexpr NTSTATUS STATUS_FILE_DELETED = static_cast<NTSTATUS>(0xC0000123u);
inline constexpr NTSTATUS STATUS_DLL_NOT_FOUND = static_cast<NTSTATUS>(0xC0000135u);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185u);
inline constexpr NTSTATUS STATUS_CANNOT_MAKE = static_cast<NTSTATUS>(0xC00002EAu);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = static_cast<NTSTATUS>(0xC0000904u);

// ---- file attributes, create options, access rights, cleanup flags -------------------------------

inline constexpr UINT32 FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr UINT32 FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr UINT32 FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr UINT32 FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr UINT32 FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr UINT32 FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr UINT32 FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr UINT32 FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
inline constexpr UINT32 INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr UINT32 FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr UINT32 FILE_NON_DIRECTORY_FILE = 0x00000040;

inline constexpr UINT32 FILE_READ_DATA = 0x00000001;
inline constexpr UINT32 FILE_WRITE_DATA = 0x00000002;
inline constexpr UINT32 FILE_APPEND_DATA = 0x00000004;
inline constexpr UINT32 FILE_EXECUTE = 0x00000020;
inline constexpr UINT32 FILE_READ_ATTRIBUTES = 0x00000080;
inline constexpr UINT32 FILE_WRITE_ATTRIBUTES = 0x00000100;
inline constexpr UINT32 FILE_DELETE_ACCESS = 0x00010000;  // the DELETE right

// The delete bit of the Cleanup callback's flags. The driver sets other bits too (allocation
// size, times to set, ...): test this bit alone.
inline constexpr ULONG FspCleanupDelete = 0x01;

// ---- records ------------------------------------------------------------------------------------

// Information about one file or directory. Times are FILETIME values (100 ns since 1601-01-01 UTC).
struct FSP_FSCTL_FILE_INFO {
  UINT32 FileAttributes;
  UINT32 ReparseTag;
  UINT64 AllocationSize;
  UINT64 FileSize;
  UINT64 CreationTime;
  UINT64 LastAccessTime;
  UINT64 LastWriteTime;
  UINT64 ChangeTime;
  UINT64 IndexNumber;
  UINT32 HardLinks;
  UINT32 EaSize;
};
static_assert(sizeof(FSP_FSCTL_FILE_INFO) == 72);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, AllocationSize) == 8);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, FileSize) == 16);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, CreationTime) == 24);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, ChangeTime) == 48);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, IndexNumber) == 56);
static_assert(offsetof(FSP_FSCTL_FILE_INFO, HardLinks) == 64);

// One directory entry: a fixed part of 104 bytes followed by the name in UTF-16 without a
// terminating zero. Size = 104 + 2 * the name's length in units.
struct FSP_FSCTL_DIR_INFO {
  UINT16 Size;
  FSP_FSCTL_FILE_INFO FileInfo;
  union {
    UINT64 NextOffset;
    UINT8 Padding[24];
  };
  // The name that follows the fixed part.
  WCHAR* FileNameBuf() { return reinterpret_cast<WCHAR*>(reinterpret_cast<UINT8*>(this) + sizeof(*this)); }
  const WCHAR* FileNameBuf() const {
    return reinterpret_cast<const WCHAR*>(reinterpret_cast<const UINT8*>(this) + sizeof(*this));
  }
};
static_assert(sizeof(FSP_FSCTL_DIR_INFO) == 104);
static_assert(offsetof(FSP_FSCTL_DIR_INFO, FileInfo) == 8);
static_assert(offsetof(FSP_FSCTL_DIR_INFO, NextOffset) == 80);

// What the volume reports about itself. The label holds at most 31 units plus a terminating zero;
// VolumeLabelLength is its length in bytes.
struct FSP_FSCTL_VOLUME_INFO {
  UINT64 TotalSize;
  UINT64 FreeSize;
  UINT16 VolumeLabelLength;
  WCHAR VolumeLabel[32];
};
static_assert(sizeof(FSP_FSCTL_VOLUME_INFO) == 88);
static_assert(offsetof(FSP_FSCTL_VOLUME_INFO, VolumeLabelLength) == 16);
static_assert(offsetof(FSP_FSCTL_VOLUME_INFO, VolumeLabel) == 18);

inline constexpr size_t FSP_FSCTL_VOLUME_PREFIX_UNITS = 192;
inline constexpr size_t FSP_FSCTL_VOLUME_FSNAME_UNITS = 16;

// The fixed parameters of a volume, given to FspFileSystemCreate. The flag bits form one 32-bit
// word after FileInfoTimeout, lowest bit first. Version 0 tells the library to read the first 456
// bytes only (the fields up to FileSystemName); a Version equal to the record's size (504) makes
// it read the timeouts after them as well.
struct FSP_FSCTL_VOLUME_PARAMS {
  UINT16 Version;
  UINT16 SectorSize;
  UINT16 SectorsPerAllocationUnit;
  UINT16 MaxComponentLength;
  UINT64 VolumeCreationTime;
  UINT32 VolumeSerialNumber;
  UINT32 TransactTimeout;
  UINT32 IrpTimeout;
  UINT32 IrpCapacity;
  UINT32 FileInfoTimeout;  // milliseconds that file information may be cached
  UINT32 CaseSensitiveSearch : 1;          // 0x00001
  UINT32 CasePreservedNames : 1;           // 0x00002
  UINT32 UnicodeOnDisk : 1;                // 0x00004
  UINT32 PersistentAcls : 1;               // 0x00008
  UINT32 ReparsePoints : 1;                // 0x00010
  UINT32 ReservedFlag5 : 1;                // 0x00020
  UINT32 NamedStreams : 1;                 // 0x00040
  UINT32 ReservedFlag7 : 1;                // 0x00080
  UINT32 ExtendedAttributes : 1;           // 0x00100
  UINT32 ReadOnlyVolume : 1;               // 0x00200
  UINT32 PostCleanupWhenModifiedOnly : 1;  // 0x00400
  UINT32 PassQueryDirectoryPattern : 1;    // 0x00800
  UINT32 ReservedFlag12 : 2;               // 0x01000, 0x02000
  UINT32 FlushAndPurgeOnCleanup : 1;       // 0x04000
  UINT32 ReservedFlag15 : 1;               // 0x08000
  UINT32 UmFileContextIsUserContext2 : 1;  // 0x10000
  UINT32 UmFileContextIsFullContext : 1;   // 0x20000
  UINT32 ReservedFlags18 : 14;
  WCHAR Prefix[FSP_FSCTL_VOLUME_PREFIX_UNITS];  // network prefix; empty for a disk volume
  WCHAR FileSystemName[FSP_FSCTL_VOLUME_FSNAME_UNITS];
  // Read only when Version is the record's size; this system leaves them zero.
  UINT32 TimeoutValidFlags;  // one bit for each of the five timeouts below
  UINT32 Timeouts[5];        // volume information, directory information, security, streams, EAs
  UINT32 FsextControlCode;
  UINT32 Reserved32;
  UINT64 Reserved64[2];
};
inline constexpr size_t FSP_FSCTL_VOLUME_PARAMS_V0_SIZE = 456;
static_assert(sizeof(FSP_FSCTL_VOLUME_PARAMS) == 504);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, VolumeCreationTime) == 8);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, VolumeSerialNumber) == 16);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, FileInfoTimeout) == 32);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, Prefix) == 40);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, FileSystemName) == 424);
static_assert(offsetof(FSP_FSCTL_VOLUME_PARAMS, TimeoutValidFlags) == FSP_FSCTL_VOLUME_PARAMS_V0_SIZE);

// The device name of a disk volume, the first argument of FspFileSystemCreate.
inline constexpr WCHAR FSP_FSCTL_DISK_DEVICE_NAME[] = u"WinFsp.Disk";

// ---- the callback table -------------------------------------------------------------------------

struct FSP_FILE_SYSTEM;

// Entries the system never fills. They stay null; nothing calls them.
typedef NTSTATUS (*FSP_FILE_SYSTEM_UNUSED_ENTRY)(FSP_FILE_SYSTEM* FileSystem);

// The operations of one file system, called on the dispatcher threads, several at a time. A file
// context is the value that Open or Create stored through their PVOID* argument; every later
// operation on that open gets the same value back. An entry left null answers
// STATUS_INVALID_DEVICE_REQUEST (Cleanup and Close: nothing).
struct FSP_FILE_SYSTEM_INTERFACE {
  NTSTATUS (*GetVolumeInfo)(FSP_FILE_SYSTEM* FileSystem, FSP_FSCTL_VOLUME_INFO* VolumeInfo);
  NTSTATUS (*SetVolumeLabel)(FSP_FILE_SYSTEM* FileSystem, PWSTR VolumeLabel,
                             FSP_FSCTL_VOLUME_INFO* VolumeInfo);
  NTSTATUS (*GetSecurityByName)(FSP_FILE_SYSTEM* FileSystem, PWSTR FileName, PUINT32 PFileAttributes,
                                PSECURITY_DESCRIPTOR SecurityDescriptor,
                                SIZE_T* PSecurityDescriptorSize);
  NTSTATUS (*Create)(FSP_FILE_SYSTEM* FileSystem, PWSTR FileName, UINT32 CreateOptions,
                     UINT32 GrantedAccess, UINT32 FileAttributes,
                     PSECURITY_DESCRIPTOR SecurityDescriptor, UINT64 AllocationSize,
                     PVOID* PFileContext, FSP_FSCTL_FILE_INFO* FileInfo);
  NTSTATUS (*Open)(FSP_FILE_SYSTEM* FileSystem, PWSTR FileName, UINT32 CreateOptions,
                   UINT32 GrantedAccess, PVOID* PFileContext, FSP_FSCTL_FILE_INFO* FileInfo);
  NTSTATUS (*Overwrite)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, UINT32 FileAttributes,
                        BOOLEAN ReplaceFileAttributes, UINT64 AllocationSize,
                        FSP_FSCTL_FILE_INFO* FileInfo);
  VOID (*Cleanup)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PWSTR FileName, ULONG Flags);
  VOID (*Close)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext);
  NTSTATUS (*Read)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PVOID Buffer, UINT64 Offset,
                   ULONG Length, PULONG PBytesTransferred);
  NTSTATUS (*Write)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PVOID Buffer, UINT64 Offset,
                    ULONG Length, BOOLEAN WriteToEndOfFile, BOOLEAN ConstrainedIo,
                    PULONG PBytesTransferred, FSP_FSCTL_FILE_INFO* FileInfo);
  // FileContext null: the whole volume. FileInfo may be null.
  NTSTATUS (*Flush)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, FSP_FSCTL_FILE_INFO* FileInfo);
  NTSTATUS (*GetFileInfo)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext,
                          FSP_FSCTL_FILE_INFO* FileInfo);
  // Attributes 0 or INVALID_FILE_ATTRIBUTES and times 0 leave the value unchanged.
  NTSTATUS (*SetBasicInfo)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, UINT32 FileAttributes,
                           UINT64 CreationTime, UINT64 LastAccessTime, UINT64 LastWriteTime,
                           UINT64 ChangeTime, FSP_FSCTL_FILE_INFO* FileInfo);
  NTSTATUS (*SetFileSize)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, UINT64 NewSize,
                          BOOLEAN SetAllocationSize, FSP_FSCTL_FILE_INFO* FileInfo);
  NTSTATUS (*CanDelete)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PWSTR FileName);
  NTSTATUS (*Rename)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PWSTR FileName,
                     PWSTR NewFileName, BOOLEAN ReplaceIfExists);
  NTSTATUS (*GetSecurity)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext,
                          PSECURITY_DESCRIPTOR SecurityDescriptor, SIZE_T* PSecurityDescriptorSize);
  NTSTATUS (*SetSecurity)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext,
                          SECURITY_INFORMATION SecurityInformation,
                          PSECURITY_DESCRIPTOR ModificationDescriptor);
  // Fills Buffer with FspFileSystemAddDirInfo: the entries after Marker (all when Marker is null
  // or empty), then the end entry (a null record) once the directory is exhausted.
  NTSTATUS (*ReadDirectory)(FSP_FILE_SYSTEM* FileSystem, PVOID FileContext, PWSTR Pattern,
                            PWSTR Marker, PVOID Buffer, ULONG Length, PULONG PBytesTransferred);
  FSP_FILE_SYSTEM_UNUSED_ENTRY ResolveReparsePoints;
  FSP_FILE_SYSTEM_UNUSED_ENTRY GetReparsePoint;
  FSP_FILE_SYSTEM_UNUSED_ENTRY SetReparsePoint;
  FSP_FILE_SYSTEM_UNUSED_ENTRY DeleteReparsePoint;
  FSP_FILE_SYSTEM_UNUSED_ENTRY GetStreamInfo;
  FSP_FILE_SYSTEM_UNUSED_ENTRY GetDirInfoByName;
  FSP_FILE_SYSTEM_UNUSED_ENTRY Control;
  FSP_FILE_SYSTEM_UNUSED_ENTRY SetDelete;
  FSP_FILE_SYSTEM_UNUSED_ENTRY CreateEx;
  FSP_FILE_SYSTEM_UNUSED_ENTRY OverwriteEx;
  FSP_FILE_SYSTEM_UNUSED_ENTRY GetEa;
  FSP_FILE_SYSTEM_UNUSED_ENTRY SetEa;
  FSP_FILE_SYSTEM_UNUSED_ENTRY Obsolete0;  // a slot the library no longer calls
  // Called exactly once after a started dispatcher has stopped serving: because of
  // FspFileSystemStopDispatcher, because the volume went away, or after an error. No other
  // callback runs after it. FileSystem->DispatcherResult is set before the call.
  VOID (*DispatcherStopped)(FSP_FILE_SYSTEM* FileSystem, BOOLEAN Normally);
  PVOID Reserved[31];
};
// The library finds each entry by its slot: 64 slots of one pointer each.
static_assert(sizeof(FSP_FILE_SYSTEM_INTERFACE) == 64 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, Create) == 3 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, Cleanup) == 6 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, Read) == 8 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, CanDelete) == 14 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, Rename) == 15 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, ReadDirectory) == 18 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, SetEa) == 30 * sizeof(void*));
static_assert(offsetof(FSP_FILE_SYSTEM_INTERFACE, DispatcherStopped) == 32 * sizeof(void*));

// One file system, made by FspFileSystemCreate and owned by the library. A caller touches only
// UserContext (its own), DebugLog (a mask, 0: no debug output; set before the dispatcher starts)
// and DispatcherResult (read once the dispatcher has stopped): STATUS_SUCCESS when the volume went
// away normally, STATUS_CANCELLED (on Linux) after FspFileSystemStopDispatcher, another failure
// status after an error. Every other field is the library's own; they are declared only so that
// the record has WinFsp's layout.
struct FSP_FILE_SYSTEM {
  UINT16 Version;
  PVOID UserContext;
  WCHAR VolumeName[256];
  HANDLE VolumeHandle;
  PVOID OperationGuards[2];
  PVOID Operations[22];  // one per kind of request the kernel sends
  const FSP_FILE_SYSTEM_INTERFACE* Interface;
  HANDLE DispatcherThread;
  ULONG DispatcherThreadCount;
  NTSTATUS DispatcherResult;
  PWSTR MountPoint;
  HANDLE MountHandle;
  UINT32 DebugLog;
  UINT32 GuardStrategy;
  PVOID GuardLock;
  BOOLEAN ContextFlags[2];
  UINT16 MoreFlags;
};
static_assert(sizeof(FSP_FILE_SYSTEM) == 792);
static_assert(offsetof(FSP_FILE_SYSTEM, UserContext) == 8);
static_assert(offsetof(FSP_FILE_SYSTEM, Interface) == 728);
static_assert(offsetof(FSP_FILE_SYSTEM, DispatcherResult) == 748);
static_assert(offsetof(FSP_FILE_SYSTEM, DebugLog) == 768);

// ---- functions ----------------------------------------------------------------------------------

// Creates a file system for the device (FSP_FSCTL_DISK_DEVICE_NAME) with the volume parameters
// and the callback table. The table must stay valid until FspFileSystemDelete. Sets *PFileSystem
// to null on failure.
NTSTATUS FspFileSystemCreate(PCWSTR DevicePath, const FSP_FSCTL_VOLUME_PARAMS* VolumeParams,
                             const FSP_FILE_SYSTEM_INTERFACE* Interface,
                             FSP_FILE_SYSTEM** PFileSystem);

// Mounts the volume at MountPoint (on Linux an existing folder, not already a mount point). The
// security descriptor is not used: the volume is always reachable by the current user only.
NTSTATUS FspFileSystemSetMountPointEx(FSP_FILE_SYSTEM* FileSystem, PWSTR MountPoint,
                                      PVOID SecurityDescriptor);

// Removes the mount point (lazily: files held open elsewhere do not keep it). Harmless when
// nothing is mounted. WinFsp's does not stop a dispatcher that runs: stop it and wait for
// DispatcherStopped first (the FUSE bridge stops its workers here as well, which nothing may
// count on).
VOID FspFileSystemRemoveMountPoint(FSP_FILE_SYSTEM* FileSystem);

// Starts serving on ThreadCount threads of the file system's own (0: a default). The volume must
// be mounted. A dispatcher starts at most once.
NTSTATUS FspFileSystemStartDispatcher(FSP_FILE_SYSTEM* FileSystem, ULONG ThreadCount);

// Stops the dispatcher and returns once its threads have ended, without waiting for files that
// other processes hold open. Callable from any thread other than a dispatcher thread, one call
// at a time (WinFsp's closes its handles at each call: two at once close them twice); call it
// only once the dispatcher has started. No callback runs after it returns.
VOID FspFileSystemStopDispatcher(FSP_FILE_SYSTEM* FileSystem);

// Unmounts and frees the file system. Null is accepted. WinFsp's does not stop a dispatcher that
// runs (its threads would serve a file system that is gone): stop it first.
VOID FspFileSystemDelete(FSP_FILE_SYSTEM* FileSystem);

// Appends one directory entry to a ReadDirectory buffer at the next 8-byte boundary, or the end
// entry when DirInfo is null. False when it does not fit (nothing is written then).
BOOLEAN FspFileSystemAddDirInfo(FSP_FSCTL_DIR_INFO* DirInfo, PVOID Buffer, ULONG Length,
                                PULONG PBytesTransferred);

// Sends the debug output of every file system whose DebugLog is not 0 to the handle (see
// tsn::sys::FspStandardErrorHandle).
VOID FspDebugLogSetHandle(HANDLE Handle);
