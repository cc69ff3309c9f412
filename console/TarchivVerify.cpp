// The check after a built-in run: the archive just put in place is read back
// whole (every member inflated, its CRC-32 and sizes compared with both of
// its headers) with the run's password.
//
// A damaged member is most often a kept one: the update copies kept members
// forward byte for byte, so bit rot in last week's archive would otherwise
// travel into every later one unseen. The repair is the update once more,
// told to compress the damaged members again from their files, and then a
// second test. What is still damaged after that has no file to come from:
// each such member is an ERROR line of the audit log and an event of the
// system's event log (nobody reads the audit log of an unattended run), and
// the run has failed.
//
// A member the run's password does not open (kept from a run with another
// password, or encrypted when this run has none), or one packed by a method
// the engine does not read, cannot be judged: it is counted as not tested,
// never as damaged, so changing the password does not fail every later run.
#include <QCoreApplication>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/Tarchiv.h"
#include "console/Wipe.h"
#include "platform/EventLog.h"
#include "zip/ZipErrors.h"
#include "zip/ZipTester.h"
#include "zip/ZipWriter.h"

namespace kelvane::console {
namespace {

struct TDamagedMember {
    std::string name;
    std::string reason;
};

struct TTestResult {
    int tested = 0;
    int notTested = 0;
    std::vector<TDamagedMember> damaged;
};

bool CannotBeJudged(zip::TMemberVerdict verdict) {
    return verdict == zip::TMemberVerdict::WrongPassword ||
           verdict == zip::TMemberVerdict::UnsupportedMethod;
}

// The archive test with the run's password, letting the window live and
// the cancel button stop it. The tester's copy of the password is wiped on
// every way out.
TTestResult TestArchive(const std::string& zipName, const std::string& password,
                        const bool& cancelRequested) {
    zip::TZipTester tester;
    struct Wiped {
        std::string& secret;
        ~Wiped() { Wipe(secret); }
    } wiped{tester.Password};
    tester.Password = password;
    TTestResult result;
    tester.OnMemberTested = [&result](zip::TZipTester&, const zip::TMemberTestResult& member) {
        if (CannotBeJudged(member.Check.Verdict)) {
            ++result.notTested;
            return;
        }
        ++result.tested;
        if (!member.Check.Sound()) {
            std::string reason = zip::VerdictText(member.Check.Verdict);
            if (!member.Check.Detail.empty()) {
                reason += ": " + member.Check.Detail;
            }
            result.damaged.push_back({member.Name, std::move(reason)});
        }
    };
    tester.ProcessMessages = [&tester, &cancelRequested] {
        QCoreApplication::processEvents();
        if (cancelRequested) {
            tester.RequestCancel();
        }
    };
    tester.Test(zipName);
    return result;
}

}  // namespace

Tarchiv::TArchiveCheckOutcome Tarchiv::CheckArchive(const std::string& zipName,
                                                    const std::vector<std::string>& entries) {
    SetApplicationTitle(QStringLiteral("Проверка архива"));
    const std::string& password = ZipWriter1->Password;
    TArchiveCheckOutcome outcome;
    try {
        TTestResult result = TestArchive(zipName, password, CancelRequested);
        if (!result.damaged.empty()) {
            for (const TDamagedMember& member : result.damaged) {
                AddMemoLine("Повреждён: " + member.name + " (" + member.reason + ")");
                m_audit.WriteAudit("Проверка архива: Повреждён " + member.name + " " +
                                   member.reason);
            }
            AddMemoLine(QStringLiteral("Повреждённые файлы сжимаются заново из исходных"));
            ZipWriter1->FilesList = entries;
            for (const TDamagedMember& member : result.damaged) {
                ZipWriter1->RecompressMembers.insert(member.name);
            }
            struct Cleared {
                zip::TZipWriter& writer;
                ~Cleared() { writer.RecompressMembers.clear(); }
            } cleared{*ZipWriter1};
            ZipWriter1->Zip();
            const std::size_t before = result.damaged.size();
            result = TestArchive(zipName, password, CancelRequested);
            outcome.repaired = static_cast<int>(before) -
                               static_cast<int>(std::min(before, result.damaged.size()));
        }
        outcome.tested = result.tested;
        outcome.damaged = static_cast<int>(result.damaged.size());

        std::string line = "Проверка архива: Проверено файлов " + std::to_string(result.tested) +
                           ", повреждено " + std::to_string(result.damaged.size());
        if (outcome.repaired > 0) {
            line += ", восстановлено из исходных " + std::to_string(outcome.repaired);
        }
        if (result.notTested > 0) {
            line += ", не проверено (другой пароль или метод сжатия) " +
                    std::to_string(result.notTested);
        }
        AddMemoLine(line);
        m_audit.WriteAudit(line);
        outcome.summary = QString::fromStdString(line);

        // What is left has no file to come from: said where an unattended
        // run's operator will see it.
        platform::EventLog events(kEventSource, m_options.hivePath.parent_path());
        for (const TDamagedMember& member : result.damaged) {
            const std::string text = "Архив " + zipName + ": повреждён " + member.name + " (" +
                                     member.reason + "), исходного файла нет";
            AddMemoLine(QStringLiteral("ОШИБКА: ") + QString::fromStdString(text));
            m_audit.WriteAudit("ERROR:Проверка архива:" + text);
            events.Report(platform::EventType::Error, 0, 0, text);
        }
        outcome.failed = !result.damaged.empty();
    } catch (const zip::EUserCanceled& error) {
        outcome.cancelled = true;
        m_audit.WriteAudit(std::string("ERROR:Проверка архива:") + error.what());
    } catch (const std::exception& error) {
        outcome.failed = true;
        const std::string text = "Архив " + zipName + " не проверен: " + error.what();
        AddMemoLine(QStringLiteral("ОШИБКА: ") + QString::fromStdString(text));
        m_audit.WriteAudit("ERROR:Проверка архива:" + text);
        platform::EventLog(kEventSource, m_options.hivePath.parent_path())
            .Report(platform::EventType::Error, 0, 0, text);
    }
    return outcome;
}

}  // namespace kelvane::console
