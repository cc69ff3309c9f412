// nl_langinfo answers in the locale's own character set, which may be any;
// iconv turns it into the UTF-8 the program keeps inside (the code-page tables
// of platform/CodePage.h cover only the two that archives and logs use).
#include "platform/LocaleTime.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>

namespace kelvane::platform {
namespace {

// Converts the locale's bytes to UTF-8.
class Utf8Converter {
  public:
    explicit Utf8Converter(const char* codeset) {
        const std::string_view cs = codeset != nullptr ? codeset : "";
        m_identity = cs == "UTF-8" || cs == "utf8";
        if (!m_identity) {
            m_cd = iconv_open("UTF-8", cs.empty() ? "ASCII" : codeset);
        }
    }
    ~Utf8Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(m_cd);
        }
    }
    Utf8Converter(const Utf8Converter&) = delete;
    Utf8Converter& operator=(const Utf8Converter&) = delete;

    std::string operator()(const char* text) const {
        const std::string in = text != nullptr ? text : "";
        if (m_identity) {
            return in;
        }
        bool ascii = true;
        for (const char c : in) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii || m_cd == reinterpret_cast<iconv_t>(-1)) {
            return ascii ? in : Replaced(in);
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out(in.size() * 4 + 4, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            return Replaced(in);
        }
        out.resize(out.size() - dstLeft);
        return out;
    }

  private:
    static std::string Replaced(std::string text) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '?';
            }
        }
        return text;
    }

    bool m_identity = false;
    iconv_t m_cd = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

std::optional<LocaleTimeData> ReadLocaleTime(const std::string& localeName) {
    // The character set belongs to LC_CTYPE, so both come from the same name.
    locale_t loc =
        newlocale(LC_TIME_MASK | LC_CTYPE_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        return std::nullopt;
    }
    const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)> owner(
        loc, &freelocale);
    LocaleTimeData data;
    {
        const Utf8Converter utf8(nl_langinfo_l(CODESET, loc));
        const auto item = [&](nl_item what) { return utf8(nl_langinfo_l(what, loc)); };
        data.dateFormat = item(D_FMT);
        data.timeFormat = item(T_FMT);
        data.dateTimeFormat = item(D_T_FMT);
        data.timeFormatAmPm = item(T_FMT_AMPM);
        constexpr std::array<nl_item, 7> kDays{DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
        constexpr std::array<nl_item, 7> kAbDays{ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                                 ABDAY_5, ABDAY_6, ABDAY_7};
        for (std::size_t k = 0; k < 7; ++k) {
            data.days[k] = item(kDays[k]);
            data.abbreviatedDays[k] = item(kAbDays[k]);
        }
        constexpr std::array<nl_item, 12> kMonths{MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                                  MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
        constexpr std::array<nl_item, 12> kAbMonths{ABMON_1, ABMON_2,  ABMON_3,  ABMON_4,
                                                    ABMON_5, ABMON_6,  ABMON_7,  ABMON_8,
                                                    ABMON_9, ABMON_10, ABMON_11, ABMON_12};
        for (std::size_t k = 0; k < 12; ++k) {
            data.months[k] = item(kMonths[k]);
            data.abbreviatedMonths[k] = item(kAbMonths[k]);
        }
        data.am = item(AM_STR);
        data.pm = item(PM_STR);
        // Only the first entry of the era table is reachable through the
        // portable interface: the newest era where the locale lists them
        // newest first, which is the one the clock stands in.
        const std::string era = item(ERA);
        if (!era.empty()) {
            data.eras.push_back(era);
        }
    }
    return data;
}

std::string ProcessLocaleTimeName() {
    const char* name = setlocale(LC_TIME, nullptr);
    return name != nullptr ? name : "C";
}

}  // namespace kelvane::platform
