#pragma once

// What the flow tab's Qt Tests share: a temporary project with flow files, the host's side
// of the send (recorded, answered by verb, held until released), and waiting for a callback.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "flow_catalog.hpp"
#include "flow_tab_view_model.hpp"
#include "session_tab_builder.hpp"

namespace brelk::desktop::flow_tests {

// A flow of three nodes: a value feeding a preview, and a shell step.
inline constexpr const char* kFlow =
    "schemaVersion: '0.1'\n"
    "id: a\n"
    "name: A\n"
    "nodes:\n"
    "  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}\n"
    "  - {id: b, typeId: output.preview, ui: {x: 300, y: 5}}\n"
    "  - {id: n1, typeId: shell.run, ui: {x: 5, y: 200}}\n"
    "connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]\n";

class TempProject {
  public:
    TempProject() { std::filesystem::create_directories(Root() + "/flows"); }

    std::string Root() const { return dir_.path().toStdString(); }
    std::string Path(const std::string& relative) const { return Root() + "/" + relative; }
    void Write(const std::string& relative, const std::string& text) const {
        std::ofstream(Path(relative), std::ios::binary | std::ios::trunc) << text;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::shared_ptr<const FlowCatalog> Catalog() {
        if (!catalog_) catalog_ = FlowCatalog::Open(Root());
        return catalog_;
    }

  private:
    QTemporaryDir dir_;
    std::shared_ptr<FlowCatalog> catalog_;
};

// The host's side of the send: records every command and answers it by its verb, at once or
// when the test releases it.
class ScriptedSend {
  public:
    using Responder = std::function<tov::CommandReply(const tov::TovCommand&)>;

    std::vector<tov::TovCommand> sent;
    std::map<std::string, Responder> responders;  // by verb; an empty success otherwise
    std::set<std::string> held;                   // verbs answered on Release

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            if (held.contains(command.action)) {
                waiting_.emplace_back(command, std::move(done));
                return;
            }
            done(ReplyFor(command));
        };
    }
    void Reply(const std::string& verb, tov::CommandReply reply) {
        responders[verb] = [reply](const tov::TovCommand&) { return reply; };
    }
    std::size_t Waiting() const { return waiting_.size(); }
    // Answers the held command at `index` (oldest first) with its scripted reply.
    void Release(std::size_t index = 0) {
        QVERIFY(index < waiting_.size());
        auto [command, done] = std::move(waiting_[index]);
        waiting_.erase(waiting_.begin() + std::ptrdiff_t(index));
        done(ReplyFor(command));
    }
    int Count(const std::string& verb) const {
        int n = 0;
        for (const auto& c : sent) n += c.action == verb ? 1 : 0;
        return n;
    }
    const tov::TovCommand* Last(const std::string& verb) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->action == verb) return &*it;
        return nullptr;
    }

  private:
    tov::CommandReply ReplyFor(const tov::TovCommand& command) const {
        if (auto it = responders.find(command.action); it != responders.end())
            return it->second(command);
        return tov::CommandReply::success();
    }

    std::vector<std::pair<tov::TovCommand, CommandDone>> waiting_;
};

// A done callback and whether it ran.
struct Finished {
    bool ran = false;
    std::function<void()> Callback() {
        ran = false;
        return [this] { ran = true; };
    }
};

}  // namespace brelk::desktop::flow_tests
