#pragma once

// A text file tab as the shell works with it: the tab's view model, and the shell's text role
// (unsaved files asked about before closing, saved or dropped, drafts written at exit, the open
// files kept when old drafts are pruned).
//
//     auto tab = std::make_unique<TextFileShellTab>(path, log, drafts);
//     dynamic_cast<TextFileTabRole&>(*tab).SaveAsync(done);   // true: written

#include <functional>
#include <memory>
#include <string>

#include "tab_roles.hpp"
#include "text_file_tab_view_model.hpp"

namespace brelk::desktop {

class TextFileShellTab final : public TextFileTabViewModel, public TextFileTabRole {
    Q_OBJECT
  public:
    using TextFileTabViewModel::TextFileTabViewModel;

    bool IsModified() const override { return isModified(); }
    std::string FilePath() const override { return filePath().toStdString(); }
    void DiscardChanges() override { TextFileTabViewModel::DiscardChanges(); }
    // The view model answers whether the save was stopped; the shell asks whether it wrote.
    void SaveAsync(std::function<void(Result<bool>)> done) override {
        TextFileTabViewModel::SaveAsync([done = std::move(done)](Result<bool> stopped) {
            if (!stopped) return done(std::unexpected(stopped.error()));
            done(!*stopped);
        });
    }
    void PersistDraft() override { TextFileTabViewModel::PersistDraft(); }
    void CheckOnDiskAsync() override { TextFileTabViewModel::CheckOnDiskAsync(); }
    void ReportSaveFailure(const Error& error) override {
        FileTabViewModel::ReportSaveFailure(error);
    }
};

}  // namespace brelk::desktop
