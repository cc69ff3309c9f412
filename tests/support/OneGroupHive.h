// The machine hive of an installation with one group: one folder with the
// mask "*.*", archived into one target folder under a name prefix, with the
// audit log on when a path is given. Written as the text an operator's
// exported hive holds, so the programs under test read it the way they read
// any hive, and tests that run them as processes share one fixture.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/HiveFormat.h"

namespace kelvane::test {

struct OneGroupHive {
    std::string prefix{};              // of the archive's name
    std::string groupName{};           // as the window lists it
    std::filesystem::path source{};    // the group's folder
    std::filesystem::path archives{};  // the target folder
    std::filesystem::path auditLog{};  // empty: no audit

    std::string Text() const {
        const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n";
        const std::string group = "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0]\n";
        std::string text = "Windows Registry Editor Version 5.00\n\n" + root;
        if (!auditLog.empty())
            text += "\"AUDIT\"=dword:00000001\n\"LOG_PATTH\"=" +
                    platform::HiveQuoted(auditLog.string()) + "\n";
        text += "\"FILEPFX\"=" + platform::HiveQuoted(prefix) + "\n";
        text += "\"NumPath\"=" + platform::HiveQuoted(archives.string() + "/") + "\n";
        text += "\"GROUPCOUNT\"=dword:00000001\n\n";
        text += group + "\"GROUPNAME\"=" + platform::HiveQuoted(groupName) + "\n";
        text += "\"FILELISTNUM\"=dword:00000001\n\"EXTLISTNUM\"=dword:00000001\n\n";
        text += "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\dirfilelist]\n";
        text += "\"ITEM № 0\"=" + platform::HiveQuoted(source.string()) + "\n\n";
        text += "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP\\0\\filelist]\n";
        text += "\"ITEM № 0\"=\"*.*\"\n";
        return text;
    }

    void WriteTo(const std::filesystem::path& hiveFile) const {
        std::ofstream(hiveFile, std::ios::binary) << Text();
    }
};

}  // namespace kelvane::test
