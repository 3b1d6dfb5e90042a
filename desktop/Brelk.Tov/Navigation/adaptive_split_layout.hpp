#pragma once

// The tracks of a view with a main pane and a secondary pane (details, inspector) around a
// draggable splitter: side by side while the view is wide enough, stacked (secondary at the
// bottom) below a width threshold. The layout remembers the size dragged in each
// arrangement, keeps the main pane from being squeezed and collapses the secondary track
// while that pane is hidden. The view binds the outputs and feeds its size, the pane's
// visibility and the splitter's drags.
//
//     AdaptiveSplitLayout split;                 // default options
//     split.setSize(1000, 600);                  // side by side: 380 in 280..735
//     split.dragSecondary(500);                  // remembered across arrangements
//
// Interface thread only.

#include <QObject>
#include <limits>
#include <optional>

namespace brelk::desktop {

struct AdaptiveSplitOptions {
    double StackBelowWidth = 740;
    double SplitterSize = 5;
    double DefaultSideWidth = 380;
    double MinSideWidth = 280;
    double MinPrimaryWidth = 260;
    double DefaultBottomShare = 0.5;
    double MinBottomHeight = 160;
    double MinPrimaryHeight = 150;

    friend bool operator==(const AdaptiveSplitOptions&, const AdaptiveSplitOptions&) = default;
};

class AdaptiveSplitLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool secondaryVisible READ secondaryVisible WRITE setSecondaryVisible NOTIFY
                   layoutChanged FINAL)
    Q_PROPERTY(bool stacked READ stacked NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double splitterSize READ splitterSize NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double secondarySize READ secondarySize NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double secondaryMinimum READ secondaryMinimum NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double secondaryMaximum READ secondaryMaximum NOTIFY layoutChanged FINAL)

  public:
    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

    explicit AdaptiveSplitLayout(AdaptiveSplitOptions options = {}, QObject* parent = nullptr);
    explicit AdaptiveSplitLayout(QObject* parent)
        : AdaptiveSplitLayout(AdaptiveSplitOptions{}, parent) {}

    double width() const noexcept { return width_; }
    double height() const noexcept { return height_; }
    void setWidth(double width) { setSize(width, height_); }
    void setHeight(double height) { setSize(width_, height); }
    // The view's new size: may switch the arrangement, else recomputes the limits.
    void setSize(double width, double height);
    bool secondaryVisible() const noexcept { return visible_; }
    void setSecondaryVisible(bool visible);

    bool stacked() const noexcept { return stacked_; }
    // The splitter's thickness along the active axis; 0 while the secondary pane is hidden.
    double splitterSize() const noexcept;
    // The secondary track's size along the active axis, within its limits; 0 while hidden.
    double secondarySize() const noexcept;
    double secondaryMinimum() const noexcept { return stacked_ ? row_.minimum : column_.minimum; }
    double secondaryMaximum() const noexcept { return stacked_ ? row_.maximum : column_.maximum; }
    // The splitter was dragged to this size of the secondary track (kept within its limits).
    Q_INVOKABLE void dragSecondary(double size);

  signals:
    void layoutChanged();

  private:
    struct Track {
        double size = 0;  // 0: collapsed
        double minimum = 0;
        double maximum = kUnbounded;
    };

    void updateLayoutMode();
    void captureActiveSize();
    void syncVisibility();
    void updateLimits();
    double initialBottomHeight() const;

    AdaptiveSplitOptions options_;
    double width_ = 0;
    double height_ = 0;
    bool visible_ = true;
    bool stacked_ = false;
    double side_width_;
    std::optional<double> bottom_height_;
    bool bottom_applied_ = false;
    bool splitter_shown_ = false;
    Track column_;
    Track row_;
};

}  // namespace brelk::desktop
