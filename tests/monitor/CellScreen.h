// A console screen of cells without a terminal: the window model alone, at a fixed
// size, for tests that read what a page shows.
#pragma once

#include <memory>
#include <string>

#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleWin32.h"
#include "monitor/ConsoleWindowModel.h"
#include "monitor/IConsoleScreen.h"

namespace zarn::test {

class CellScreen final : public IConsoleScreen {
public:
    CellScreen(int32_t columns, int32_t rows) : columns_(columns), rows_(rows) {}

    bool Open(ConsoleWin32& window) override
    {
        model = std::make_unique<ConsoleWindowModel>(window);
        model->Create(columns_, rows_);
        return true;
    }
    void Close() override {}
    void ShowPage(int32_t page) override { model->ShowPage(page); }
    int32_t GetCurrentPage() const override { return model->GetCurrentPage(); }
    void PrintLines(int32_t page, const std::string& text, bool) override { model->PrintLines(page, text); }
    void WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width) override
    {
        model->WriteCells(text, column, row, width);
    }
    void ClearPage(int32_t page) override { model->ClearPage(page); }
    void SetCaret(int32_t column, int32_t row) override { model->SetCaret(column, row); }
    bool GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const override
    {
        return model->GetWindowRect(page, left, top, right, bottom);
    }

    // A row without its trailing blanks.
    std::string Row(int32_t page, int32_t row) const
    {
        std::string text = model->ReadRow(page, row);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // A key pressed and let go, as the terminal screen sends it.
    void Press(int32_t key, uint32_t character = 0)
    {
        model->OnKey(key, true, character);
        model->OnKey(key, false, 0);
    }
    void Type(const std::string& text)
    {
        for (char c : text) {
            const auto ch = static_cast<unsigned char>(c);
            Press(ch >= 'a' && ch <= 'z' ? ch - 32 : 0, ch);
        }
    }

    std::unique_ptr<ConsoleWindowModel> model;

private:
    int32_t columns_;
    int32_t rows_;
};

}  // namespace zarn::test
