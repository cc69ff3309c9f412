// The small file and text utilities the engine's units share: string slices,
// separator conversion, file dates of the local clock, existence tests, the
// current folder, a file copy, volume labels, and progress percentages.
// Failures of file operations raise EInOutError; the tests answer bool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::zip {

// Days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;

// The last n characters of s (all of s when it is shorter; none for n <= 0).
std::string RightStr(std::string_view s, int n);
// The first n characters of s.
std::string LeftStr(std::string_view s, int n);

// Replace every "\" by "/" (or every "/" by "\") in place and return the text.
char* BackslashesToSlashes(char* text);
char* SlashesToBackslashes(char* text);
std::string& BackslashesToSlashes(std::string& text);
std::string& SlashesToBackslashes(std::string& text);

// A moment of the local clock as an MS-DOS date (high word) and time (low
// word, 2-second steps); nothing when the local date lies outside 1980..2107.
std::optional<std::uint32_t> UnixTimeToDosDateTime(std::time_t moment);
// A DOS date and time as a date-time value; nothing when its fields are no
// valid date or time.
std::optional<TDateTime> DosDateTimeToDateTime(std::uint32_t dosDateTime);
// A DOS date and time of the local clock as a moment; nothing when its
// fields are no valid date or time.
std::optional<std::time_t> DosDateTimeToUnixTime(std::uint32_t dosDateTime);
// The local clock now, as a date-time value and as a DOS date and time.
TDateTime NowDateTime();
std::uint32_t NowDosDateTime();

// The file's modification time as a DOS date and time of the local clock,
// turned into a date-time value; the current local time when the file is
// missing or its time has no DOS form.
TDateTime FileDate(const std::string& name);

// A regular file (symbolic links followed); a folder.
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);

// The current folder (drive is ignored: there are no drives) and its change;
// a failed change raises EInOutError.
std::string CurrentFolder(int drive = 0);

// `path` made absolute against `base` (the current folder when empty), with
// "." and ".." taken out by their names and repeated separators joined; no
// trailing "/" except for the root itself. Nothing on disk is consulted, so
// links are not resolved.
std::string AbsoluteLexical(const std::string& path, const std::string& base = {});
void ChangeFolder(const std::string& path);

// The part of `path` behind its last "/": the file's own name (all of it
// when it holds no "/").
std::string NamePart(const std::string& path);

// Copies source to target (created or truncated) in blocks of up to 2048
// bytes. Every failure raises EInOutError naming the file, a write the device
// does not take whole included, so a full disk never leaves a short copy
// that looks complete.
void CopyFile(const std::string& source, const std::string& target);

std::string StrPas(const char* text);
std::unique_ptr<char[]> StrNew(std::string_view text);

// There are no volume labels: reading gives an empty label, setting does
// nothing and succeeds.
bool SetVolumeLabel(const std::string& root, const std::string& label);
std::string VolumeLabel(const std::string& root);

// True when the first n bytes of a and b are equal.
bool CompareNBytes(const void* a, const void* b, std::size_t n);

int Min(int a, int b);
int Max(int a, int b);

// 0 when total <= 0, else done * 100 / total rounded to the nearest integer
// (halves to even), kept within 0..100.
int Percent(std::int32_t done, std::int32_t total);
int Percent(std::int64_t done, std::int64_t total);

// Short (8.3) names do not exist here, so the path comes back as it is.
std::string PathNameConvert(const std::string& path);

}  // namespace kelvane::zip
