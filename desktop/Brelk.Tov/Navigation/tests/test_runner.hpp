#pragma once

// Runs Qt Test classes one after another, or only the one whose class name is the first
// argument (the way CTest runs each class as a test of its own); a class in a namespace is named
// without it:
//
//     TestRunner tests(argc, argv);
//     tests.Run<HistoryTest>();
//     return tests.Failures();

#include <QString>
#include <QStringList>
#include <QTest>

namespace brelk::desktop {

class TestRunner {
  public:
    TestRunner(int argc, char* argv[]) {
        if (argc > 1 && argv[1][0] != '-') only_ = QString::fromLocal8Bit(argv[1]);
        for (int i = 0; i < argc; ++i) {
            if (i == 1 && !only_.isEmpty()) continue;
            args_ << QString::fromLocal8Bit(argv[i]);
        }
    }

    template <class Test>
    void Run() {
        if (!only_.isEmpty() && only_ != UnqualifiedName(Test::staticMetaObject.className()))
            return;
        Test test;
        failures_ += QTest::qExec(&test, args_);
    }

    int Failures() const noexcept { return failures_; }

  private:
    static QLatin1String UnqualifiedName(const char* name) {
        const QLatin1String qualified(name);
        const qsizetype colons = qualified.lastIndexOf(QLatin1String("::"));
        return colons < 0 ? qualified : qualified.sliced(colons + 2);
    }

    QString only_;
    QStringList args_;
    int failures_ = 0;
};

}  // namespace brelk::desktop
