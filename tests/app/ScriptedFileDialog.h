// A file dialog port that answers from a script: each Choose takes the next answer
// (a path, or nothing for a cancelled dialog) and keeps the request it was given.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDialog.h"

namespace zarn::test {

class ScriptedFileDialog final : public zarn::platform::IFileDialog {
public:
    void Answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }

    std::optional<std::string> Choose(const zarn::platform::FileDialogRequest& request, std::string*) override
    {
        requests.push_back(request);
        if (answers_.empty())
            return std::nullopt;
        std::optional<std::string> answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::vector<zarn::platform::FileDialogRequest> requests;

private:
    std::deque<std::optional<std::string>> answers_;
};

}  // namespace zarn::test
