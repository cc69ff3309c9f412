/*
 * File and text helpers built on POSIX calls and the local clock. The date functions convert
 * between time_t, packed MS-DOS date-time words and TDateTime day counts. DosDateTimeToDateTime
 * validates the packed fields; DosDateTimeToUnixTime and FileDate both pass through it, so an
 * invalid packed value never reaches mktime or the caller. File operations raise EInOutError
 * carrying errno, while the existence tests answer false. The path helpers work on text alone.
 */
#include "zip/io/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/CivilDate.h"
#include "base/UniqueFd.h"
#include "zip/ZipErrors.h"

namespace kelvane::zip {
namespace {

// Size of the stack buffer that CopyFile fills per read.
constexpr std::size_t kCopyBlockSize = 2048;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Whole days after 1899-12-30 plus the time of day as a fraction. For example, 1980-01-01 12:00:00
// lies 29221 days after that date plus half a day, giving 29221.5.
TDateTime EncodeDate(int year, int month, int day, int hour, int minute, int second) {
    const std::int64_t days =
        base::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        base::DaysFromCivil(1899, 12, 30);
    return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

}  // namespace

// The count is clamped to the length. For example, "archive.zip" with n = 4 gives ".zip", and with
// n = 50 it gives the whole text.
std::string RightStr(std::string_view s, int n) {
    if (n <= 0)
        return {};
    const auto count = std::min(s.size(), static_cast<std::size_t>(n));
    return std::string(s.substr(s.size() - count));
}

std::string LeftStr(std::string_view s, int n) {
    if (n <= 0)
        return {};
    // substr clamps the count, so an n beyond the length returns all of s.
    return std::string(s.substr(0, static_cast<std::size_t>(n)));
}

// The char* forms need writable, NUL-terminated text and change it in place.
char* BackslashesToSlashes(char* text) {
    for (char* c = text; *c != '\0'; ++c)
        if (*c == '\\')
            *c = '/';
    return text;
}

char* SlashesToBackslashes(char* text) {
    for (char* c = text; *c != '\0'; ++c)
        if (*c == '/')
            *c = '\\';
    return text;
}

std::string& BackslashesToSlashes(std::string& text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string& SlashesToBackslashes(std::string& text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The year offset sits in bits 9–15, the month in 5–8 and the day in 0–4; the hour in 11–15, the
// minute in 5–10 and seconds/2 in 0–4. For example, 2024-03-15 13:45:30 packs to date 0x586F and
// time 0x6DAF, giving 0x586F6DAF.
std::optional<std::uint32_t> UnixTimeToDosDateTime(std::time_t moment) {
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr)
        return std::nullopt;
    const int year = local.tm_year + 1900;
    // The year offset has seven bits, so only 1980 + 0..127 fits.
    if (year < 1980 || year > 2107)
        return std::nullopt;
    const int second = std::min(local.tm_sec, 59);  // a leap second
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                                 local.tm_mday);
    const auto time =
        static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
    return (date << 16) | time;
}

// Unpacks the same bit layout. The five-bit fields allow hour 31, minute 63 and second 62, and the
// day is checked against its month (so February 30 is refused), all before any date is built.
std::optional<TDateTime> DosDateTimeToDateTime(std::uint32_t dosDateTime) {
    const auto date = dosDateTime >> 16;
    const auto time = dosDateTime & 0xFFFF;
    const int year = static_cast<int>(date >> 9) + 1980;
    const int month = static_cast<int>((date >> 5) & 0x0F);
    const int day = static_cast<int>(date & 0x1F);
    const int hour = static_cast<int>(time >> 11);
    const int minute = static_cast<int>((time >> 5) & 0x3F);
    const int second = static_cast<int>(time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > base::DaysInMonth(year, month))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return EncodeDate(year, month, day, hour, minute, second);
}

// Validation reuses DosDateTimeToDateTime, then the fields are read straight from the packed word.
// tm_year counts from 1900, hence + 80. mktime reads the fields as local time.
std::optional<std::time_t> DosDateTimeToUnixTime(std::uint32_t dosDateTime) {
    if (!DosDateTimeToDateTime(dosDateTime))
        return std::nullopt;
    std::tm local{};
    local.tm_year = static_cast<int>(dosDateTime >> 25) + 80;
    local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(dosDateTime & 0x1F) * 2;
    local.tm_isdst = -1;  // the season of that date, as the clock had it
    const std::time_t moment = std::mktime(&local);
    // A -1 from mktime is taken as failure; a valid year of at least 1980 cannot produce that
    // moment.
    if (moment == static_cast<std::time_t>(-1))
        return std::nullopt;
    return moment;
}

TDateTime NowDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds are clamped to 59, as in the DOS conversion, so a leap second stays within the day.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, std::min(local.tm_sec, 59));
}

std::uint32_t NowDosDateTime() {
    // Only a clock set outside 1980..2107 has no DOS form; 1980-01-01 00:00 then.
    return UnixTimeToDosDateTime(std::time(nullptr)).value_or((0u << 25) | (1u << 21) | (1u << 16));
}

TDateTime FileDate(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        return NowDateTime();
    const auto dos = UnixTimeToDosDateTime(st.st_mtime);
    if (!dos)
        return NowDateTime();
    const auto date = DosDateTimeToDateTime(*dos);
    return date ? *date : NowDateTime();  // the clock only when needed
}

// stat follows symbolic links, so a dangling link counts as absent.
bool FileExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// On ERANGE the buffer doubles (4096, 8192, …) until getcwd succeeds, then it is cut at the
// terminating NUL.
std::string CurrentFolder(int /*drive*/) {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            const int error = errno;
            throw EInOutError("Cannot read the current folder: " + ErrnoText(error), error);
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

void ChangeFolder(const std::string& path) {
    if (::chdir(path.c_str()) != 0) {
        const int error = errno;
        throw EInOutError("Cannot change to folder \"" + path + "\": " + ErrnoText(error), error);
    }
}

void CopyFile(const std::string& source, const std::string& target) {
    // The source is opened first, so a missing source is reported before the target is touched.
    // UniqueFd closes both descriptors if anything throws.
    base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) {
        const int error = errno;
        throw EInOutError("Cannot open file \"" + source + "\": " + ErrnoText(error), error);
    }
    // Creating the target truncates it, so a copy onto the source itself
    // would destroy the data it is about to copy.
    struct stat sourceStatus {};
    struct stat targetStatus {};
    // Comparing device and inode also catches the same file reached by another spelling or a hard
    // link. If the target does not exist yet, stat fails and the check is skipped.
    if (::fstat(in.Get(), &sourceStatus) == 0 && ::stat(target.c_str(), &targetStatus) == 0 &&
        sourceStatus.st_dev == targetStatus.st_dev && sourceStatus.st_ino == targetStatus.st_ino)
        throw EInOutError("Cannot copy file \"" + source + "\" onto itself", EINVAL);
    base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.Get() < 0) {
        const int error = errno;
        throw EInOutError("Cannot create file \"" + target + "\": " + ErrnoText(error), error);
    }
    char block[kCopyBlockSize];
    for (;;) {
        const ssize_t got = ::read(in.Get(), block, sizeof block);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw EInOutError("Cannot read file \"" + source + "\": " + ErrnoText(error), error);
        }
        if (got == 0)
            break;
        std::size_t written = 0;
        // Partial writes are resumed from where they stopped; a write of zero bytes counts as
        // ENOSPC so the loop cannot stall.
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t put =
                ::write(out.Get(), block + written, static_cast<std::size_t>(got) - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                const int error = put < 0 ? errno : ENOSPC;
                throw EInOutError("Cannot write file \"" + target + "\": " + ErrnoText(error),
                                  error);
            }
            written += static_cast<std::size_t>(put);
        }
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(out.Release()) != 0) {
        const int error = errno;
        throw EInOutError("Cannot write file \"" + target + "\": " + ErrnoText(error), error);
    }
}

std::string StrPas(const char* text) {
    // A null pointer yields an empty string.
    return text == nullptr ? std::string() : std::string(text);
}

// Copies exactly text.size() bytes, embedded NULs included, then adds a terminator; the caller
// owns the array.
std::unique_ptr<char[]> StrNew(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

bool SetVolumeLabel(const std::string& /*root*/, const std::string& /*label*/) {
    return true;
}

std::string VolumeLabel(const std::string& /*root*/) {
    return {};
}

bool CompareNBytes(const void* a, const void* b, std::size_t n) {
    // With n = 0 memcmp is never called, so the pointers may be null.
    return n == 0 || std::memcmp(a, b, n) == 0;
}

int Min(int a, int b) {
    return a < b ? a : b;
}
int Max(int a, int b) {
    return a > b ? a : b;
}

int Percent(std::int32_t done, std::int32_t total) {
    // Widened to 64 bits so both overloads round identically.
    return Percent(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
}

// Ties round to the even neighbour. For example, 1/8 gives 12 rest 4, and twice 4 equals 8 with 12
// even, so 12; 3/8 gives 37 rest 4, a tie with 37 odd, so 38. 1/3 gives 33 rest 1, and 2 < 3, so
// 33.
int Percent(std::int64_t done, std::int64_t total) {
    if (total <= 0 || done <= 0)
        return 0;
    if (done >= total)
        return 100;
    // done < total, so done * 100 fits in 128 bits and the quotient is < 100.
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(done) * 100;
    const auto whole = static_cast<std::int64_t>(scaled / static_cast<Wide>(total));
    const Wide twiceRest = (scaled % static_cast<Wide>(total)) * 2;
    const Wide divisor = static_cast<Wide>(total);
    if (twiceRest > divisor || (twiceRest == divisor && whole % 2 == 1))
        return static_cast<int>(whole + 1);
    return static_cast<int>(whole);
}

std::string PathNameConvert(const std::string& path) {
    return path;
}

// For example, "a/b/c.txt" gives "c.txt", and "a/b/" gives an empty name.
std::string NamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For example, path "../x//./y" with base "/home/u" joins to "/home/u/../x//./y". Then ".." drops
// "u", the empty part and "." are skipped, and the result is "/home/x/y". A ".." at the root stays
// at the root.
std::string AbsoluteLexical(const std::string& path, const std::string& base) {
    const std::string whole = (!path.empty() && path.front() == '/')
                                  ? path
                                  : (base.empty() ? CurrentFolder() : base) + "/" + path;
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const auto next = whole.find('/', at);
        const std::string part =
            whole.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    std::string result;
    for (const auto& p : parts) result += "/" + p;
    return result.empty() ? "/" : result;
}

}  // namespace kelvane::zip
