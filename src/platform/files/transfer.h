// The Linux file engine: the one header of the steps that its files offer
// one another and the walk's acts rely on (the listing and its wildcard
// match, the file systems' traits, the rename, the copy and the re-timing),
// and the small checks they all make. Unlike platform.h it includes the
// system's headers, so only the layer's own files and its tests include it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/traits.h"
#include "platform/posix/internal.h"

namespace platform {
namespace posix {

// --- The listing and its wildcard match (listing.cpp, wildcard.cpp) ---

// The byte length of the character that starts at s, with at most n bytes
// left; never more than n. A lead byte before "/" is a character by itself,
// since the kernel reads every "/" as a separator.
std::size_t CharWidth(const TextRules& rules, const char* s, std::size_t n);

// Matches a name against a last component in which * stands for any run of
// characters and ? for exactly one; everything else compares byte for byte.
bool WildcardMatch(const TextRules& rules, const char* pattern, std::size_t patternLength, const char* name,
                   std::size_t nameLength);

// True when the pattern holds * or ? outside a double-byte character.
bool HasWildcard(const TextRules& rules, const std::string& pattern);

// Whether the listing delivers a directory entry for a pattern that holds a
// wildcard: as in glob(7), a name that begins with a dot only when the
// pattern also begins with one, and then when WildcardMatch says so.
bool ListingMatch(const TextRules& rules, const std::string& pattern, const char* name, std::size_t nameLength);

// True when a name that the directory's stream gave is one that a pattern
// with wildcards delivers: it matches, and it is not another run's
// unfinished copy.
bool ListingDelivers(const TextRules& textRules, const std::string& pattern, const char* name);

}  // namespace posix

// The directory that the walk lists and acts in. The listing opens it once;
// every later act on an entry is made relative to this descriptor, so that
// a directory renamed or replaced by a link during the walk cannot redirect
// the rest of the work. The acts narrow its traits as they learn, each
// change whole, so that acts on several entries at once may share it.
// A folder copy whose removal could not be finished: it holds no
// descriptor, which would be one fewer for the acts that go on meanwhile;
// the folder is found again by its name and known by its device and inode.
// It is the run's own, open to the run's user alone and not empty, so no
// one else can have removed it and put another in its place with the same
// inode.
struct KeptRemoval {
    std::size_t entry = 0;
    struct stat folder {};
    std::string name;
};

struct ListedDirectory {
    int fd = -1;
    // The directory's owner, read when it was opened, for the link rule.
    unsigned owner = 0;
    posix::FileSystemTraits traits;
    // The run's effective user and group, read when the directory is opened,
    // for the copies' owner.
    unsigned runUser = 0;
    unsigned runGroup = 0;
    // The directory's size as it was opened, which says roughly how many
    // entries its listing may hold.
    std::size_t directoryBytes = 0;
    // The type that the listing gave each matched entry (DT_REG, DT_DIR,
    // DT_LNK, ...; DT_UNKNOWN where the file system did not say), by its
    // index in the matches, against which the judgement of an act checks it.
    std::vector<unsigned char> listedTypes;
    // How many entries the listing has delivered to the acts: those that its
    // last step added (see ListMore), whose records no later step changes.
    std::atomic<std::size_t> delivered{0};
    // A listing read in steps: the directory's stream until its end, the
    // pattern that it matches, and an entry that the last step read but had
    // no room for.
    DIR* unread = nullptr;
    std::string pattern;
    bool foldersOnly = false;
    bool pending = false;
    std::string pendingName;
    unsigned char pendingType = DT_UNKNOWN;
    // True where nobody but the run's own user (or root) can add, remove or
    // swap an entry of the directory: the directory is the run's user's,
    // nobody else may write in it, and the file system enforces the owner
    // and bits it shows. A name that was listed as a file then leads to that
    // file, or to what the run's own user put there.
    bool onlyOursMayChange = false;
    // True where the directory held no default ACL when it was listed and
    // only the run's own user (or root) may give it one: a new file made in
    // it then inherits no ACL that would have to be removed.
    bool passesNoAcl = false;
    // Where every handle is a path on a server (traits.handlesArePaths):
    // the first folder that another user can change (see OthersMayChange),
    // the directory itself (".") or one above it on the mount (its path
    // from the root), where every act is refused; "" for none.
    std::string sharedFolder;
    // What a stop writes on a terminal while it removes an unfinished copy
    // that takes long (see KeepStopNotice); empty where nothing is written.
    std::string stopNoticeBefore;
    std::string stopNoticeAfter;
    // This process's folder of descriptors in /proc, through which a handle
    // that cannot read (O_PATH) is opened again for reading with one lookup;
    // -1 where /proc could not be opened.
    int procDescriptors = -1;

    // The removals of folder copies that ran short of descriptors, memory
    // or space, kept by the entry whose act failed, to be finished when the
    // walk tries that entry again, in whichever thread (see cleanup.cpp).
    std::mutex keptLock;
    std::vector<KeptRemoval> kept;

    ListedDirectory() = default;
    ListedDirectory(const ListedDirectory&) = delete;
    ListedDirectory& operator=(const ListedDirectory&) = delete;
    ~ListedDirectory();
};

namespace posix {

// True when a name is one component, with no "/" and neither "." nor "..",
// so that resolving it relative to a directory stays in that directory.
bool IsSingleName(const char* name);


// --- Who else may change a folder (shared_folder.cpp) ---

// The one rule of who may change a folder: true when a user other than the
// run's own may add, remove or swap its entries, as far as its owner and
// bits show. It is another user's (root aside, who may change any folder
// anyway), or its group or others may write in it; an ACL entry that grants
// write shows in the group bits, which hold the ACL's mask. Where every
// handle is a path (sshfs), the server resolves every call's path anew, and
// a run cannot tell the entries of such a folder apart: the listing learns
// it of the listed directory and the folders above it, the judgement
// refuses every act there, and a folder copy refuses the folder that it
// copies and each folder inside it that it enters.
bool OthersMayChange(const struct stat& folder, uid_t runUser);

// Learns, where every handle is a path, the first folder from the listed
// directory up to the top of its mount that another user may change, into
// listed.sharedFolder.
void LearnSharedFolder(ListedDirectory& listed, const struct stat& directory);

// Refuses a folder that a copy would read, where every handle is a path and
// another user may change it, and notes its name for the message. Returns 0,
// or the refusal.
int RefuseWhereOthersMayChange(const ListedDirectory& listed, const struct stat& folder, const char* name);

// Passes an error on from inside a folder of a copy, and where it is that
// refusal, puts the folder's name in front of the refused folder's.
int RefusedWithin(int error, const char* name);
// The folder bit of an entry as stat(2) sees it, so that a link to a folder
// counts as a folder. The listing's type settles most entries without a call.
std::uint32_t EntryAttributes(int directoryFd, const char* name, unsigned char type);

// Adds a match to the listing (listing_steps.cpp), with the type that the
// listing gave it, for the judgement of each act to check.
void AddMatch(Listing& listing, const char* name, std::size_t nameLength, std::uint32_t attributes,
              unsigned char type);

// Hands every entry listed so far to the acts (ListedDirectory::delivered).
void DeliverMatches(Listing& listing);

// --- The target's folder part (target_path.cpp) ---

// Opens the folder that a path names, relative to the current directory or,
// when it begins with "/", from the root, one component at a time: a link
// on the way is followed only when the run's own user or root owns it, or
// when it and its folder have one owner and what it leads to has that owner
// too. Returns 0 with fd, a handle (O_PATH) of the folder, or the errno
// value or refusal, with failedEnd where in path the component ends whose
// step failed.
int OpenFolderPath(const std::string& path, int& fd, std::size_t& failedEnd);

// --- The judgement of an entry (judgement.cpp) ---

// What an act does with the entry it judges.
enum class Act {
    Rename,  // moves the entry itself: a link is not followed (but -t follows it)
    Copy,    // copies a file or a folder, through a link that may be followed
    Retime,  // sets the times of the entry, or of what a link leads to
};

// The one judgement of an entry of the listed directory for one act: what
// the entry is, looked at once through a handle of its own, whether a link
// is followed and what it leads to, that the entry is still of the type that
// the listing gave it, and what the act itself needs of it. Every act, and
// the trial run, starts from it and acts through its handles, never by the
// name again. Its descriptors close with it.
struct JudgedEntry {
    ListedDirectory* listed = nullptr;
    const char* name = nullptr;  // the entry's name in the listed directory
    bool listedAsFolder = false;
    // A handle of the entry itself, taken without following (O_PATH), and
    // what fstat showed through it; -1 where the listing's word stands in
    // for the look (see JudgeEntry).
    int handle = -1;
    struct stat seen {};
    // What a link that the act follows leads to: a handle of it (O_PATH),
    // judged by its owner, and what it showed; -1 for none.
    int reached = -1;
    struct stat reachedSeen {};
    // A regular file that a copy opened for reading at once, where the
    // listing's word stands in for the look, and what it showed; -1 for none.
    int from = -1;
    struct stat fromSeen {};
    // For a rename with -t: 0 when the times may go to what the entry is (or
    // to what its link leads to), else why not; the rename stands either way.
    int timesRefused = 0;

    JudgedEntry() = default;
    JudgedEntry(const JudgedEntry&) = delete;
    JudgedEntry& operator=(const JudgedEntry&) = delete;
    ~JudgedEntry();

    // The handle through which the act reaches what it acts on (what a
    // followed link leads to, else the entry), and what it showed.
    int Target() const { return reached >= 0 ? reached : handle; }
    const struct stat& TargetSeen() const { return reached >= 0 ? reachedSeen : seen; }
};

// Judges an entry of a listing for an act: newName (null for Retime) must be
// one name in the listed directory; withTimes says that a rename is to give
// the moved entry the run's moment (-t); look says that the entry is to be
// looked at even where the listing's word would do, as the trial run's
// checks need. Where only the run's own user can change the directory and
// the listing showed the entry as a file or a folder, the listing's word
// stands for a rename and a re-timing (no look), and a file to copy is
// opened for reading at once. Returns 0, or the errno value or refusal that the act
// fails with.
int JudgeEntry(const Listing& listing, std::size_t entry, Act act, const std::string* newName, bool withTimes,
               bool look, JudgedEntry& judged);

// A folder copy is built under a hidden temporary name: this prefix and 16
// random lowercase hexadecimal digits, which nobody can guess ahead. Earlier
// versions used the prefix, the process id, "-" and a counter. An entry
// named in either form is another run's unfinished work, never a user's.
constexpr char kCopyTemporaryPrefix[] = ".datemark-";
constexpr std::size_t kCopyTemporaryDigits = 16;

// True when a name has one of the two forms of a copy's temporary.
bool IsCopyTemporaryName(const char* name);

// --- The rename and the copy ---

// Every step of a rename or a copy returns 0 or an errno value, and the
// next step is chosen from it. Where an errno may be a means' answer that
// the file system lacks it, or that it does not serve this entry, rather
// than a real failure, the step names the means whose answer it is, and the
// caller that picks the next step reads it with Classify and narrows the
// traits there.

// True when a call that sets an attribute on a copy failed only because the
// file system cannot hold it: the copy then stands without it.
inline bool CannotHold(int error) {
    return Classify(Means::HoldAttribute, error) != Answer::Failure;
}

// Narrows what the record says a file system holds, where a call answered
// that the file system lacks the means altogether.
inline void NarrowOnLack(LearnedAbility& ability, int error) {
    if (Classify(Means::HoldAttribute, error) == Answer::NotOffered) {
        ability = Ability::No;
    }
}

inline bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name in the directory still is the entry seen before.
bool StillSame(int dirFd, const char* name, const struct stat& seen);

// --- Clean-up (cleanup.cpp) ---

// Removes a name only while it still is the entry that this run made.
// errno is left as it was.
void RemoveIfSame(int dirFd, const char* name, const struct stat& seen, int flags);

// What the clean-up of a copy that a stop cut off says on a terminal once
// its removal has taken about a second: the copy's name in the listed
// directory, when the removal began, and how many entries it has removed,
// which say when the clock is read again.
struct RemovalNotice {
    const ListedDirectory* listed = nullptr;
    const char* name = nullptr;
    struct timespec began {};
    std::size_t removed = 0;
    bool told = false;
};

// Empties a folder that a copy made and holds open, at depth in the copy
// (see cleanup.cpp); notice, where not null, says so on a terminal once the
// removal takes long. Returns 0, or the errno of the first entry that
// stayed.
int EmptyCopyFolder(int folderFd, int depth, RemovalNotice* notice = nullptr);

// The notice of a removal that a stop waits for, where the listed
// directory keeps one: null where none is to be written.
RemovalNotice* NoticeOfRemoval(const ListedDirectory& listed, const char* name, RemovalNotice& notice);

// Removes a folder copy that failed: empties the folder that it holds open
// and removes it from the directory while name still leads to it (name is
// null where the folder is under a name that someone else gave it, and only
// emptied). notice, where not null, is what a stop that waits for a long
// removal says on a terminal. Returns 0, or the errno that kept something
// there.
int RemoveCopyFolder(int dirFd, const char* name, int folderFd, const struct stat& folder,
                     RemovalNotice* notice = nullptr);

// True for a clean-up that failed for want of descriptors, memory or space,
// which it may have once the acts beside it have ended.
bool CleanUpMayPassLater(int error);

// Keeps a folder copy whose removal failed for want of descriptors, memory
// or space, so that the removal is finished once they are back. A thread
// keeps at most one, for the act that it is on, until that act ends.
void KeepUnfinished(const ListedDirectory& listed, const struct stat& folder, const char* name);

// Finishes the removal that this thread keeps for the act under way, if
// any. Returns 0 when nothing is left, LeftBehind emptied; else the errno
// that kept it, and the folder stays, named in LeftBehind.
int FinishUnfinished(ListedDirectory& listed);

// The act on an entry ends with a failure: a removal that it kept belongs
// to that entry, which the walk may try once more alone, in any thread.
void TagUnfinished(ListedDirectory& listed, std::size_t entry);

// An act on an entry begins: a removal kept for the same entry, whose act
// failed and is now tried again, is finished first. Returns 0, or the errno
// that kept the removal from finishing, LeftBehind naming what is left.
int ResumeUnfinished(ListedDirectory& listed, std::size_t entry);

// --- The rename without replacing (rename.cpp) ---

// Gives an entry of the listed directory a new name there, never replacing
// an existing entry, by the best means that the file system offers. seen is
// what the entry's judgement showed of it through its handle (O_PATH), or
// null, with handle -1, where it was not looked at. Returns 0, or the errno
// of the step that decided it; lacking says that the file system offers no
// step that can move this entry so.
int MoveWithoutReplacing(ListedDirectory& listed, const char* from, const struct stat* seen, int handle,
                         const char* to, bool& lacking);

// --- A file's data (data.cpp) ---

// Copies the data of an open regular file into an empty one.
// Returns 0 on success, else the errno of the failing call.
int CopyData(int from, int to, const struct stat& st);

// --- Attributes (attributes.cpp) ---

// Carries the access ACL (and a folder's default ACL) and the user's
// extended attributes over to a copy, and removes what the copy inherited
// where the source has none; inheritsNone says that the folder the copy was
// made in could pass it nothing, so nothing is removed.
// Returns 0, or the errno of a failure that must remove the copy.
int CopyAttributes(ListedDirectory& listed, int from, int to, bool folder, bool& aclHeld, bool inheritsNone = false);

// The same for a source held by a handle that cannot read (O_PATH): a FIFO,
// which is never opened.
int CopyAttributesOfHandle(ListedDirectory& listed, int handle, int to, bool& aclHeld, bool inheritsNone);

// The times that a copy takes: the source's last access and last write.
void CopyTimes(const struct stat& st, struct timespec (&times)[2]);

// Sets the copy's mode bits, last-access and last-write times from the
// source. made, where not null, is what a copy that was created with its bits
// showed then: bits that it already has are not set again. Returns 0, or
// the errno of the failing call.
int SetModeAndTime(ListedDirectory& listed, int to, const struct stat& st, bool aclHeld,
                   const struct stat* made = nullptr);

// The mode bits that a copy of st keeps, now that it shows copy's owner and
// group (see attributes.cpp); aclHeld as CopyAttributes says.
mode_t CarriedMode(const struct stat& st, const struct stat& copy, bool aclHeld);

// The permission bits that a file's copy is created with: its final bits at
// once inside a folder that the copy made, or where every handle is a path
// (sshfs), since any later change there is made by the copy's path on the
// server; elsewhere, where others could reach the name, its owner's alone.
mode_t CreationBits(const ListedDirectory& listed, const struct stat& st, bool othersMayReach);

// Gives a copy (a descriptor, or an O_PATH handle of a link or a FIFO) the
// source's owner and group where the process may set them; made is what the
// copy showed when it was made.
// Returns 0, or the errno of a failure that must remove the copy.
int SetOwner(int to, const struct stat& st, const struct stat& made);

// --- Links (links.cpp) ---

// The kernel's rule for links in sticky folders, applied to every link that
// the walk follows: a link is followed only when the effective user owns
// it, or when the link and its directory have one owner. Another user's link
// could otherwise lead a run by root to a file that the link's owner may not
// touch.
bool MayFollow(uid_t directoryOwner, const struct stat& link);

// No owner is asked of what a link leads to: the effective user's own link.
constexpr uid_t kAnyOwner = static_cast<uid_t>(-1);

// The owner that what a followed link leads to must have: none for a link
// of the effective user, else the link's own owner. A folder's owner is
// trusted with the links in it only so far: following another user's link
// must reach nothing that this user could not already reach, or root in
// nobody's folder would re-time or copy any file that nobody points at.
uid_t BoundOwner(const struct stat& link);

// 0 when reached, what a followed link led to, has the owner asked of it;
// else the refusal of another user's link.
int MayReach(uid_t owner, const struct stat& reached);

// Opens what a link's target text leads to, following, relative to the
// link's directory, as a handle (O_PATH) whose entry is then judged by its
// owner. Returns 0 with the handle and st filled, or the errno value (the
// refusal of another user's link for an entry that the owner asked does not
// own).
int OpenLinkTarget(int dirFd, const char* target, uid_t owner, struct stat& st, int& handle);

// Reads the target of the link that a handle holds into a buffer of PATH_MAX
// bytes, whatever size the link claims: a longer target is refused. Returns
// 0 or the errno value of the failure.
int ReadLinkTarget(int handle, std::string& target);
// The same for the link of that name in a directory, not followed.
int ReadLinkTarget(int dirFd, const char* name, std::string& target);

// Follows a link that a handle holds, if the rule lets it be followed from
// a directory of that owner: reads its target from the link itself and
// opens what it leads to as a handle, judged by the owner that it must have.
// Returns 0 with reached and st filled, or the errno value or refusal.
int FollowLink(int dirFd, uid_t directoryOwner, int link, const struct stat& linkSeen, struct stat& st,
               int& reached);

// --- Publishing (publish.cpp) ---

// The times that a copy is to end with: the source's (a copy keeps its
// last-write time), or the run's moment, which -t asks for. momentSet says
// whether the moment was set.
struct WantedTimes {
    const struct timespec* moment = nullptr;  // the run's moment, or nullptr
    bool momentSet = false;
    int error = 0;  // why the moment was not set
    // What the copy made, as its own descriptor showed it, once it has its
    // name: what a walk that takes the copy back again knows it by.
    struct stat made {};
    bool madeKnown = false;
};

// Fills a new, empty file from an open source: data, attributes, mode and
// last-write time, and then the run's moment where it is wanted.
// Returns 0, or the errno of the failing call.
int FillFile(ListedDirectory& listed, int from, const struct stat& st, int to, const struct stat& made,
             WantedTimes& wanted, bool inheritsNone);

// Copies into a new file created under its name; a copy that fails is
// removed. Returns 0, or the errno of the failing step.
int CopyIntoNamed(ListedDirectory& listed, int from, const struct stat& st, int dirFd, const char* name,
                  bool othersMayWrite, WantedTimes& wanted);

// Opens a handle that cannot read (O_PATH) again for reading, with the open
// flags given (O_DIRECTORY for a folder): through the descriptor's name in
// /proc, which leads to the handle's own entry whatever its name in the
// directory leads to by now. Returns 0 with the descriptor in fd, or the
// errno value.
int ReopenForReading(const ListedDirectory& listed, int handle, int flags, int& fd);

// Opens the regular file that a judgement reached for reading, through its
// handle, and checks that what is read is the entry judged. Returns 0 with
// the descriptor in from and st filled, or the errno value.
int OpenSourceFile(const ListedDirectory& listed, const JudgedEntry& source, struct stat& st, int& from);

// Opens a regular file inside a folder that is copied, never following a
// link. O_NONBLOCK keeps the open from waiting on a FIFO or a device that
// slipped in, and only a regular file is read. Returns 0 with the
// descriptor in from, or the errno value.
int OpenFileInsideFolder(int folderFd, const char* name, struct stat& st, int& from);

// Copies an open regular file of the listed directory to a new name there.
// Returns 0, or the errno of the failing step.
int CopyOpenFile(ListedDirectory& listed, int from, const struct stat& st, const char* destinationName,
                 WantedTimes& wanted);

// --- The folder copy (folder_copy.cpp) ---

// Copies the folder that a judgement reached to a new name in the listed
// directory; its top folder is opened from the judgement's handle. workers
// is how many threads may copy its files, 1 for none. Returns 0, or the
// errno of the failing step.
int CopyFolder(ListedDirectory& listed, const JudgedEntry& source, const char* destinationName, int workers,
               WantedTimes& wanted);

// --- Re-timing (retime.cpp) ---

// The run's moment as the access and write times of an entry: its exact
// instant.
void MomentTimes(const Moment& moment, struct timespec (&times)[2]);

// Sets the times of the entry that a handle (O_PATH) holds. name is the
// entry's name in the directory now; it is used only where the handle no
// longer reaches the entry (a FUSE file system that finds entries by path,
// after a rename), or where there is no handle (-1), and then as
// RetimeNamedEntry does. Returns 0, or the errno value that explains the
// failure.
int RetimeThroughHandle(int dirFd, int handle, const char* name, const struct timespec (&times)[2]);

// Sets the times of what a name of the directory leads to now, through a
// handle of it taken without following and looked at first, so that what
// is looked at is what is re-timed; a link there keeps its times. Returns
// 0, or the errno value (ELOOP for a link).
int RetimeNamedEntry(int dirFd, const char* name, const struct timespec (&times)[2]);

// Sets the times of an entry of the listed directory by its name, without
// following a link there. Returns 0, or the errno value.
int RetimeName(int dirFd, const char* name, const struct timespec (&times)[2]);

// How deep a folder copy goes: each level holds two descriptors and a
// little stack, and a tree deeper than this is refused rather than let the
// run run out of either.
constexpr int kMaxDepth = 2048;

// 0 when the folder opened right after mkdirat in parentFd is the one made,
// not one put in its place in between (see folder_guard.cpp); else EBUSY, or
// the errno value of a failed read of the folder.
int FolderJustMadeCheck(ListedDirectory& listed, int parentFd, int fd, const struct stat& st);

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place (see folder_guard.cpp).
// Returns 0 with fd set, or the errno value: EBUSY, and no other name is
// tried, when the folder opened is not the one made, or the reason why it
// could not be read.
int MakeFolder(ListedDirectory& listed, int parentFd, const char* name, struct stat& seen, int& fd);

// A name for a copy's temporary that nobody can guess ahead. Returns 0, or
// the errno of the kernel's random source.
int TemporaryName(char (&name)[64]);

// Whether the source folder is the listed directory or holds it: 0 with
// holds set, or the errno value of a parent that could not be looked at.
int HoldsListedDirectory(int dirFd, const struct stat& source, bool& holds);

}  // namespace posix
}  // namespace platform
