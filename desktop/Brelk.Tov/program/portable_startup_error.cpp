/*
 * Reports a start-up failure as text first and as a message box second, so the text is out before
 * the toolkit is touched.
 */
#include "portable_startup_error.hpp"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <iostream>

namespace brelk::desktop {

bool PortableStartupError::Interactive() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable set to an empty value counts as unset.
        return value != nullptr && *value != '\0';
    };
    return ::isatty(STDERR_FILENO) == 1 && (set("DISPLAY") || set("WAYLAND_DISPLAY"));
}

void PortableStartupError::Report(std::string_view message, int& argc, char** argv) {
    std::cerr << message << std::endl;
    if (!Interactive()) return;
    // Made only after the display check, because QApplication ends the process when it cannot
    // connect to one.
    QApplication app(argc, argv);
    QMessageBox::critical(
        nullptr, QStringLiteral("Brelk TOV (Portable)"),
        QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

}  // namespace brelk::desktop
