// Shared helpers of the console's window and program tests: a fixed clock,
// scripted dialogs, a fresh state folder, and a reader of the hive file's text
// that does not go through the registry class under test.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/Tarchiv.h"
#include "console/widgets/Dialogs.h"
#include "platform/HiveFormat.h"
#include "platform/OleDateTime.h"

namespace kelvane::console::test {

class FixedClock final : public platform::Clock {
  public:
    explicit FixedClock(platform::TDateTime now) : m_now(now) {}
    platform::TDateTime Now() const override { return m_now; }
    platform::TDateTime m_now;
};

// 5 March 2024 09:07:02.250
inline platform::TDateTime FixedNow() {
    platform::DateTimeParts parts;
    parts.year = 2024;
    parts.month = 3;
    parts.day = 5;
    parts.hour = 9;
    parts.minute = 7;
    parts.second = 2;
    parts.millisecond = 250;
    return platform::EncodeDateTime(parts);
}

// Answers questions from a script and records what was asked.
class ScriptedDialogs final : public TDialogs {
  public:
    bool AskYesNo(QWidget*, const QString& text, const QString& title) override {
        asked << title + QStringLiteral(" / ") + text;
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The many-items question: answers from its own queue, No when empty.
    TYesNoAll AskYesNoAll(QWidget*, const QString& text, const QString& title) override {
        askedForAll << title + QStringLiteral(" / ") + text;
        if (allAnswers.empty()) {
            return TYesNoAll::No;
        }
        const TYesNoAll answer = allAnswers.front();
        allAnswers.pop_front();
        return answer;
    }
    // Input boxes, folder and file choices take their answers from queues; an
    // empty queue or nullopt is Cancel (the default back, or no choice).
    QString InputBox(QWidget*, const QString& caption, const QString& prompt,
                     const QString& def) override {
        inputBoxes << caption + QStringLiteral(" / ") + prompt + QStringLiteral(" / ") + def;
        return Next(inputs).value_or(def);
    }
    QString ChooseFolder(QWidget*, const QString& title, const QString& start) override {
        folderBrowses << title + QStringLiteral(" / ") + start;
        return Next(folders).value_or(QString());
    }
    QString ChooseFile(QWidget*, const QString& filter, const QString& fileName) override {
        fileChoices << filter + QStringLiteral(" / ") + fileName;
        return Next(files).value_or(QString());
    }
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }

    std::deque<bool> answers;
    QStringList asked;
    std::deque<TYesNoAll> allAnswers;
    QStringList askedForAll;  // title / text
    std::deque<std::optional<QString>> inputs;
    QStringList inputBoxes;  // caption / prompt / default
    std::deque<std::optional<QString>> folders;
    QStringList folderBrowses;  // title / starting folder
    std::deque<std::optional<QString>> files;
    QStringList fileChoices;  // filter / file name
    QStringList messages;
    QStringList errors;

  private:
    static std::optional<QString> Next(std::deque<std::optional<QString>>& queue) {
        if (queue.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

// One key of the hive file: its values in file order as name and the value's
// text after '=' (dword:0000000c, "text", hex:...).
using HiveKey = std::vector<std::pair<QString, QString>>;
using Hive = std::map<QString, HiveKey>;

inline QString Unquote(const QString& quoted) {
    QString out;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == u'\\' && i + 2 < quoted.size()) {
            ++i;
        }
        out += quoted[i];
    }
    return out;
}

// Parses the registry-export text the hive is kept in. Key paths are returned
// without the "HKEY_LOCAL_MACHINE\" prefix.
inline Hive ReadHiveText(const QString& file) {
    QFile in(file);
    Hive hive;
    if (!in.open(QIODevice::ReadOnly)) {
        return hive;
    }
    const QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
    QString key;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        line.remove(u'\r');
        if (line.startsWith(u'[')) {
            key = line.mid(1, line.size() - 2);
            key.remove(QStringLiteral("HKEY_LOCAL_MACHINE\\"));
            hive[key];
            continue;
        }
        if (!line.startsWith(u'"')) {
            continue;
        }
        // The name ends at the first unescaped quote.
        qsizetype end = 1;
        while (end < line.size() && line[end] != u'"') {
            end += line[end] == u'\\' ? 2 : 1;
        }
        const QString name = Unquote(line.left(end + 1));
        QString value = line.mid(end + 2);
        while (value.endsWith(u'\\') && value.startsWith(QStringLiteral("hex")) &&
               i + 1 < lines.size()) {
            value.chop(1);
            value += lines[++i].trimmed();
        }
        hive[key].emplace_back(name, value);
    }
    return hive;
}

inline QString ValueOf(const Hive& hive, const QString& key, const QString& name) {
    const auto found = hive.find(key);
    if (found == hive.end()) {
        return QStringLiteral("<no key>");
    }
    for (const auto& [valueName, text] : found->second) {
        if (valueName.compare(name, Qt::CaseInsensitive) == 0) {
            return text;
        }
    }
    return QStringLiteral("<no value>");
}

inline QString Dword(std::uint32_t value) {
    return QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0'));
}

inline QString Quoted(const QString& text) {
    return QString::fromStdString(platform::HiveQuoted(text.toStdString()));
}

inline QString HexOfDouble(double value) {
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);
    QStringList parts;
    for (unsigned char byte : bytes) {
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("hex:") + parts.join(u',');
}

// Flips one byte in the middle of a member's data where the archive lies, as
// a bad sector would; Python's zipfile finds the member. Empty when done,
// else what went wrong.
inline QString DamageZipMember(const QString& archive, const QString& member) {
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start("python3", {"-c",
                             "import sys, zipfile\n"
                             "zi = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                             "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                             "o = zi.header_offset\n"
                             "at = o + 30 + int.from_bytes(d[o + 26:o + 28], 'little')"
                             " + int.from_bytes(d[o + 28:o + 30], 'little')\n"
                             "d[at + zi.compress_size // 2] ^= 0x55\n"
                             "open(sys.argv[1], 'wb').write(d)",
                             archive, member});
    python.waitForFinished(30000);
    const bool done = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    return done ? QString() : "python3: " + QString::fromUtf8(python.readAll());
}

inline const QString kRoot = QStringLiteral("Software\\Tarvosk\\kelvane");
inline const QString kGroup0 = QStringLiteral("Software\\Tarvosk\\kelvane\\GRP\\0");
inline const QString kItem = QStringLiteral("ITEM \u2116 ");

// A fresh state folder with a hive written by hand (registry-export text;
// empty for no hive), and a window started on it.
class WindowFixture {
  public:
    explicit WindowFixture(const QString& hiveText = {}) {
        hivePath = dir.filePath(QStringLiteral("machine.reg"));
        if (!hiveText.isEmpty()) {
            WriteHive(hiveText);
        }
        dialogs = std::make_shared<ScriptedDialogs>();
    }

    // For tests whose hive names paths inside the fixture's own folder, so it
    // can only be written once the folder exists.
    void WriteHive(const QString& hiveText) const {
        QFile out(hivePath);
        out.open(QIODevice::WriteOnly);
        out.write(("Windows Registry Editor Version 5.00\n\n" + hiveText + "\n").toUtf8());
    }

    Tarchiv& Start(QStringList arguments = {}) {
        TStartOptions options;
        options.arguments = std::move(arguments);
        options.programPath = (dir.path() + QStringLiteral("/bin/kelvane")).toStdString();
        options.hivePath = hivePath.toStdString();
        options.clock = &clock;
        options.dialogs = dialogs;
        options.homeFolder = "/home/op/";
        options.regional = regional;
        window = std::make_unique<Tarchiv>(std::move(options));
        return *window;
    }

    Hive ReadHive() const { return ReadHiveText(hivePath); }

    QTemporaryDir dir;
    QString hivePath;
    FixedClock clock{FixedNow()};
    // The C locale's settings unless a test fills in others.
    RegionalSettings regional;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<Tarchiv> window;
};

}  // namespace kelvane::console::test
