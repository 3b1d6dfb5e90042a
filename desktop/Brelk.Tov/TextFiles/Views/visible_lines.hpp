#pragma once

// Which line numbers the editor's gutter draws: only the lines in view (and one either side),
// so that a file of a hundred thousand lines costs the gutter a few dozen labels.
//
//     VisibleLines { id: lines; contentY: flick.contentY; viewHeight: flick.height
//                    lineHeight: editor.contentHeight / editor.lineCount; lineCount:
//                    editor.lineCount }
//     Repeater { model: lines.count; Text { text: lines.first + index + 1 } }

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace brelk::desktop {

class VisibleLines : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double contentY READ contentY WRITE setContentY NOTIFY inputChanged FINAL)
    Q_PROPERTY(double viewHeight READ viewHeight WRITE setViewHeight NOTIFY inputChanged FINAL)
    Q_PROPERTY(double lineHeight READ lineHeight WRITE setLineHeight NOTIFY inputChanged FINAL)
    Q_PROPERTY(int lineCount READ lineCount WRITE setLineCount NOTIFY inputChanged FINAL)
    // The first line drawn (0-based) and how many follow it.
    Q_PROPERTY(int first READ first NOTIFY firstChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

  public:
    struct Range {
        int First = 0;
        int Count = 0;
        bool operator==(const Range&) const = default;
    };
    // The lines that a view of `viewHeight` scrolled down by `contentY` shows.
    static Range Of(double contentY, double viewHeight, double lineHeight, int lineCount);

    explicit VisibleLines(QObject* parent = nullptr) : QObject(parent) {}

    double contentY() const noexcept { return content_y_; }
    void setContentY(double value);
    double viewHeight() const noexcept { return view_height_; }
    void setViewHeight(double value);
    double lineHeight() const noexcept { return line_height_; }
    void setLineHeight(double value);
    int lineCount() const noexcept { return line_count_; }
    void setLineCount(int value);
    int first() const noexcept { return range_.First; }
    int count() const noexcept { return range_.Count; }

  signals:
    void inputChanged();
    void firstChanged();
    void countChanged();

  private:
    void Update();

    double content_y_ = 0;
    double view_height_ = 0;
    double line_height_ = 0;
    int line_count_ = 0;
    Range range_;
};

}  // namespace brelk::desktop
