#include "program_run_fixture.h"

QWidget *Widget(int panel, int control) {
    int error = 0;
    return engine::FindControl(panel, control, &error);
}

void Click(int control) { qobject_cast<QAbstractButton *>(Widget(panelHandle, control))->click(); }

void RejectOpenDialogs() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            dialog->reject();
}

std::vector<long> SampleNumbers(const std::string &bytes) {
    std::vector<long> numbers;
    for (size_t at = bytes.find("\r\n\r\n") + 4; at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        const std::string record = bytes.substr(at, end - at);
        const size_t first = record.find("; ");
        numbers.push_back(std::strtol(record.c_str() + first + 2, nullptr, 10));
        at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return numbers;
}
