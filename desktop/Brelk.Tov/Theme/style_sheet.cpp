/*
 * Holds the program's style sheet as a table and works out which property values an element gets
 * from it. build() writes the styles with the small builders above it and sorts them; the table is
 * made once, on first use. An element is described by its kind, classes, states and part, and
 * StyleTable::resolve walks the whole table, letting each matching style overwrite what earlier
 * ones set. Order alone settles conflicts: a more detailed selector has no precedence of its own.
 * StyleSheet keeps the results per element description, as a map and as a typed StyleLook.
 */
#include "style_sheet.hpp"

#include <algorithm>

#include "palette.hpp"

namespace brelk::desktop::theme {

namespace {

// Builders for the table below.
struct Sel {
    // The selector under construction. The methods below return the builder itself, so calls
    // chain, and the conversion at the end hands the finished selector to the table.
    StyleSelector s;
    explicit Sel(const char* kind) { s.kind = QString::fromLatin1(kind); }
    // Names add up and all of them are required: cls({"railItem", "active"}) fits only an element
    // that has both classes.
    Sel& cls(std::initializer_list<const char*> names) {
        for (auto* n : names) s.classes << QString::fromLatin1(n);
        return *this;
    }
    // Repeated calls add further states, which must all hold at once. To say "either of these", a
    // style lists several selectors instead.
    Sel& is(const char* state) {
        s.states << QString::fromLatin1(state);
        return *this;
    }
    // One part at most, since a second call replaces the first. A style for a named part leaves
    // the look of the control itself alone, as matches() compares parts for equality.
    Sel& part(const char* name) {
        s.part = QString::fromLatin1(name);
        return *this;
    }
    // A single class named here is enough to rule the element out, whatever else fits.
    Sel& without(const char* name) {
        s.not_classes << QString::fromLatin1(name);
        return *this;
    }
    Sel& unless(const char* state) {
        s.not_states << QString::fromLatin1(state);
        return *this;
    }
    // Implicit on purpose: it lets a chain of calls stand directly in a braced list of
    // StyleSelector.
    operator StyleSelector() const { return s; }
};

using Setters = std::vector<StyleSetter>;

// The palette is asked while the table is being built, and that happens once. Later lookups read
// the colour from the table and do not go back to the palette.
StyleSetter brush(const char* property, const char* key) {
    return {QString::fromLatin1(property), PaletteTable::colour(QString::fromLatin1(key))};
}
StyleSetter style_sheet_colour(const char* property, QRgb argb) {
    return {QString::fromLatin1(property), QColor::fromRgba(argb)};
}
// Alpha 0 over white. Setting this is not the same as leaving the property out: it overwrites the
// colour of an earlier style, and StyleLook reports a background or border colour given this way
// as set.
StyleSetter transparent(const char* property) { return style_sheet_colour(property, 0x00FFFFFF); }
StyleSetter number(const char* property, double value) {
    return {QString::fromLatin1(property), value};
}
// The value is read as Latin-1, so texts in the table have to stay within that range.
StyleSetter text(const char* property, const char* value) {
    return {QString::fromLatin1(property), QString::fromLatin1(value)};
}
StyleSetter flag(const char* property, bool value) {
    return {QString::fromLatin1(property), value};
}
// A thickness as four numbers: left, top, right, bottom.
Setters thickness(const char* property, double left, double top, double right, double bottom) {
    // thickness("padding", 8, 4, 8, 4) gives paddingLeft 8, paddingTop 4, paddingRight 8 and
    // paddingBottom 4. These names must equal property names of StyleLook, which skips keys it
    // does not know. Since four separate keys result, a later thickness replaces all four sides.
    const QString p = QString::fromLatin1(property);
    return {{p + QStringLiteral("Left"), left},
            {p + QStringLiteral("Top"), top},
            {p + QStringLiteral("Right"), right},
            {p + QStringLiteral("Bottom"), bottom}};
}

// thickness() returns a list while the other builders return single setters, so a style that mixes
// them is put together here. Order is kept; if a property came twice, resolve() would end with the
// later value.
Setters join(std::initializer_list<Setters> parts) {
    Setters out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `set` and `number` together give the style its place in the cascade: set 0 holds the section
// expander, and set 1, made through sheet(), holds the control styles that may override it.
Style style(int set, int number, std::vector<StyleSelector> selectors, Setters setters) {
    return Style{set, number, std::move(selectors), std::move(setters)};
}
Style sheet(int number, std::vector<StyleSelector> selectors, Setters setters) {
    return style(1, number, std::move(selectors), std::move(setters));
}

// Numbers matter in three places: they order the cascade, matching() reports them, and
// class_table() refers to them. A renumbered style therefore needs its entries in class_table()
// changed too.
std::vector<Style> build() {
    std::vector<Style> t;
    // The section expander: every expander is a collapsible section whose header is a
    // "sectionDisclosure" toggle button.
    t.push_back(style(0, 1, {Sel("Expander")},
                      join({{text("horizontalAlignment", "stretch"),
                             text("horizontalContentAlignment", "stretch")},
                            thickness("padding", 8, 4, 8, 4),
                            {number("minHeight", 0), transparent("background")},
                            thickness("border", 0, 0, 0, 0),
                            {number("cornerRadius", 0)}})));
    // This is the toggle button itself; the styles after it address its parts and states. With no
    // border or padding set here, the typed look has 0 for both.
    t.push_back(style(0, 2, {Sel("ToggleButton").cls({"sectionDisclosure"})},
                      {transparent("background"), number("cornerRadius", 2),
                       number("minHeight", 30), text("horizontalAlignment", "stretch")}));
    t.push_back(
        style(0, 3, {Sel("ToggleButton").cls({"sectionDisclosure"}).is("checked").part("Chevron")},
              {number("rotation", 90)}));
    // Either selector is enough, so hovering and keyboard focus look alike. The colour goes to the
    // HeaderSurface part, while the button's own background stays transparent.
    t.push_back(style(
        0, 4,
        {Sel("ToggleButton").cls({"sectionDisclosure"}).is("pointerover").part("HeaderSurface"),
         Sel("ToggleButton").cls({"sectionDisclosure"}).is("focus-visible").part("HeaderSurface")},
        {brush("background", "HoverBrush")}));
    t.push_back(style(0, 5, {Sel("ToggleButton").cls({"sectionDisclosure"}).is("disabled")},
                      {number("opacity", 0.5)}));

    // The control style sheet.
    t.push_back(
        sheet(1, {Sel("Window")},
              {text("icon", "qrc:/Assets/brelk.png"), brush("background", "BrelkBackgroundBrush"),
               brush("foreground", "BrelkTextBrush"), text("font", "interface"),
               number("fontSize", 14)}));
    t.push_back(sheet(2, {Sel("Menu")},
                      join({{brush("background", "BrelkSurfaceRaisedBrush"),
                             brush("borderBrush", "BrelkBorderBrush")},
                            thickness("border", 1, 1, 1, 1),
                            {number("cornerRadius", 8)},
                            thickness("padding", 5, 5, 5, 5),
                            {text("font", "interface"), number("fontSize", 13)}})));
    t.push_back(sheet(3, {Sel("MenuItem")},
                      join({{brush("foreground", "BrelkTextBrush")},
                            thickness("padding", 10, 6, 10, 6),
                            {number("minHeight", 30), number("cornerRadius", 4)}})));
    // Only the size changes; colour, padding and height still come from style 3. An enabled item
    // has no fontSize key at all, so its typed look shows the default 14 with hasFontSize false,
    // and a disabled one shows 12 with hasFontSize true.
    t.push_back(sheet(4, {Sel("MenuItem").is("disabled")}, {number("fontSize", 12)}));
    t.push_back(sheet(5, {Sel("TextBlock").cls({"section"})},
                      join({{number("fontSize", 17), number("fontWeight", 600)},
                            thickness("margin", 6, 0, 6, 10)})));
    t.push_back(
        sheet(6, {Sel("TextBlock").cls({"muted"})}, {brush("foreground", "BrelkMutedTextBrush")}));
    // The base for buttons of any class. The class styles below name only what differs, so a
    // change here also reaches them: a "primary" button keeps the border width, padding and
    // minHeight 30 from this style.
    t.push_back(sheet(7, {Sel("Button")},
                      join({{brush("foreground", "BrelkTextBrush"),
                             brush("background", "BrelkSurfaceRaisedBrush"),
                             brush("borderBrush", "FieldBorderBrush")},
                            thickness("border", 1, 1, 1, 1),
                            {number("cornerRadius", 4)},
                            thickness("padding", 12, 5, 12, 5),
                            {number("minHeight", 30), text("horizontalContentAlignment", "center"),
                             text("verticalContentAlignment", "center")}})));
    t.push_back(sheet(8, {Sel("Button").cls({"primary"})},
                      {brush("background", "BrelkAccentBrush"),
                       brush("borderBrush", "BrelkAccentBrush"), number("fontWeight", 600)}));
    // Flattens three classes of button at once. The borderBrush of style 7 stays in the look but
    // has nothing to colour, since the border is 0 wide on each side. Styles 11 and 46 then set
    // other paddings for "rail" and "tab".
    t.push_back(sheet(
        9, {Sel("Button").cls({"quiet"}), Sel("Button").cls({"rail"}), Sel("Button").cls({"tab"})},
        join({{transparent("background")},
              thickness("border", 0, 0, 0, 0),
              {number("cornerRadius", 2), number("minHeight", 26)},
              thickness("padding", 6, 3, 6, 3)})));
    t.push_back(
        sheet(10, {Sel("Button").cls({"quiet"})}, {brush("foreground", "BrelkMutedTextBrush")}));
    // The rail, its groups and sections, and the tab strip.
    t.push_back(sheet(11, {Sel("Button").cls({"rail"})},
                      join({{text("horizontalAlignment", "stretch"),
                             text("horizontalContentAlignment", "stretch")},
                            thickness("padding", 8, 5, 8, 5),
                            {number("minHeight", 33)}})));
    t.push_back(sheet(12, {Sel("Border").cls({"railGroup"})},
                      join({{brush("borderBrush", "BrelkBorderBrush")},
                            thickness("border", 0, 1, 0, 0),
                            thickness("padding", 0, 4, 0, 0)})));
    t.push_back(
        sheet(13, {Sel("ItemsControl").cls({"railChildren"})}, thickness("margin", 22, 1, 0, 2)));
    // The border is 2 wide on the left and transparent, so the space for the marker is taken even
    // when no marker shows. Style 15 then changes its colour alone, and the content does not shift
    // when an item becomes active.
    t.push_back(sheet(14, {Sel("Button").cls({"railItem"})},
                      join({{number("minHeight", 29), number("fontSize", 13)},
                            thickness("padding", 6, 3, 6, 3),
                            thickness("border", 2, 0, 0, 0),
                            {transparent("borderBrush")}})));
    // Both classes are needed. If the button also has "rail", style 43 applies as well and fills
    // its background.
    t.push_back(sheet(15, {Sel("Button").cls({"railItem", "active"})},
                      {brush("borderBrush", "BrelkLinkBrush")}));
    // Hidden unless style 17 says otherwise. The typed look is visible by default, so the flag has
    // to be set here.
    t.push_back(sheet(16, {Sel("Button").cls({"archiveAction"})}, {flag("visible", false)}));
    // Shows the button again if it is "removable" and at least one of the three row states holds.
    // The states belong to the row around the button, so the caller must pass them in with the
    // button's own. Without "removable" the button stays hidden whatever the row does. This has to
    // come after style 16, as both set the same key.
    t.push_back(sheet(17,
                      {Sel("Button").cls({"archiveAction", "removable"}).is("row-pointerover"),
                       Sel("Button").cls({"archiveAction", "removable"}).is("row-focus-within"),
                       Sel("Button").cls({"archiveAction", "removable"}).is("row-selected")},
                      {flag("visible", true)}));
    // Changed files and their diffs. A condition on an enclosing element reaches the element as
    // a state: "within-diffCode" inside a diff viewport, "within-fileDiff" and "within-expanded"
    // inside an open file entry. Values naming a member ("Path", "KindLabel") are bindings to it.
    t.push_back(
        sheet(18,
              {Sel("TextBlock").cls({"feedMeta"}), Sel("SelectableTextBlock").cls({"diffCaption"}),
               Sel("TabItem").cls({"diffMode"})},
              {number("fontSize", 12), text("font", "interface")}));
    // Adds to style 18, which already gave the caption its font and size 12. The two together make
    // up its look.
    t.push_back(sheet(19, {Sel("SelectableTextBlock").cls({"diffCaption"})},
                      join({{brush("foreground", "BrelkMutedTextBrush"), number("fontWeight", 600)},
                            thickness("margin", 2, 2, 0, 0)})));
    t.push_back(sheet(20, {Sel("TabItem").cls({"diffMode"})},
                      join({{number("minHeight", 28)}, thickness("padding", 10, 4, 10, 4)})));
    // The wheel or bar moves this viewport only up and down, and content above 300 in height
    // scrolls. The code viewports of style 22 stop at 220 and allow both directions.
    t.push_back(sheet(21, {Sel("ScrollViewer").cls({"roundDiffViewport"})},
                      join({{number("maxHeight", 300)},
                            thickness("margin", 0, 6, 0, 0),
                            {text("horizontalScrollBar", "disabled")}})));
    t.push_back(sheet(22, {Sel("ScrollViewer").cls({"diffCode"})},
                      {number("maxHeight", 220), text("horizontalScrollBar", "auto"),
                       text("verticalScrollBar", "auto")}));
    t.push_back(sheet(23, {Sel("ItemsControl").cls({"diffList"})},
                      {text("itemsPanel", "vertical"), number("spacing", 4)}));
    // The look for a kind that none of the next six styles names: a question icon in the muted
    // colour. The texts "Kind" and "KindLabel" are names of members to bind to, not words to show.
    t.push_back(
        sheet(24, {Sel("PathIcon").cls({"diffKind"})},
              {number("width", 14), number("height", 14), text("verticalAlignment", "center"),
               text("tag", "Kind"), text("visibleWhen", "KindLabel"), text("toolTip", "KindLabel"),
               text("accessibleName", "KindLabel"), text("icon", "QuestionIcon"),
               brush("foreground", "BrelkMutedTextBrush")}));
    // "Tag=Conflicted" is one state string, compared as a whole with no parsing of the "=". The
    // caller has to pass the tag in exactly this form, or the icon stays at the fallback of style
    // 24.
    t.push_back(
        sheet(25, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Conflicted")},
              {text("icon", "ErrorIcon"), brush("foreground", "BrelkOutgoingConnectionBrush")}));
    t.push_back(sheet(26, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Added")},
                      {text("icon", "PlusIcon"), brush("foreground", "DiffAdditionBrush")}));
    t.push_back(sheet(27, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Modified")},
                      {text("icon", "PencilIcon"), brush("foreground", "QuestionBrush")}));
    t.push_back(sheet(28, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Deleted")},
                      {text("icon", "TrashIcon"), brush("foreground", "ErrorBrush")}));
    t.push_back(sheet(29, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Renamed")},
                      {text("icon", "RenameArrowIcon"), brush("foreground", "BrelkLinkBrush")}));
    t.push_back(
        sheet(30, {Sel("PathIcon").cls({"diffKind"}).is("Tag=Copied")},
              {text("icon", "CopyIcon"), brush("foreground", "BrelkIncomingConnectionBrush")}));
    // Widens the sides from 8 to 9 against the section expander of set 0. It wins because set 1 is
    // sorted after set 0, not because it names a class.
    t.push_back(sheet(31, {Sel("Expander").cls({"fileDiff"})}, thickness("padding", 9, 4, 9, 4)));
    t.push_back(sheet(32, {Sel("Expander").cls({"fileDiff"}).part("SectionToggle")},
                      {number("minHeight", 26), text("toolTip", "Path")}));
    // Shared by two classes, whereas the tooltip and height of style 32 are for "fileDiff" alone.
    t.push_back(sheet(33,
                      {Sel("Expander").cls({"fileDiff"}).part("SectionToggle"),
                       Sel("Expander").cls({"localFileDiff"}).part("SectionToggle")},
                      {text("accessibleHelp", "KindLabel")}));
    // Both states must hold, so the content is set only inside a file entry that is expanded.
    // Otherwise the look has no `content` from this style, and the typed value is an empty string.
    t.push_back(sheet(
        34,
        {Sel("ContentControl").cls({"filePreview"}).is("within-fileDiff").is("within-expanded")},
        {text("content", "self")}));
    // Differs from the set 0 padding only on the left, 10 instead of 8. With "withActions" as
    // well, style 38 raises the right side from 8 to 72 and leaves the other three as they are
    // here.
    t.push_back(
        sheet(35, {Sel("Expander").cls({"railSection"})},
              join({thickness("padding", 10, 4, 8, 4), {text("accessibleName", "header")}})));
    // The one use of an excluded class in the table. An expander that has both "railSection" and
    // "treeFolder" still gets style 35 but no headerTemplate from here.
    t.push_back(sheet(36, {Sel("Expander").cls({"railSection"}).without("treeFolder")},
                      {text("headerTemplate", "trimmedText")}));
    // The feed's collapsible sections: a round's thoughts, calls and activity, its tool steps.
    t.push_back(
        sheet(37, {Sel("Expander").cls({"feedSection"})}, {text("accessibleName", "item")}));
    t.push_back(sheet(38, {Sel("Expander").cls({"railSection", "withActions"})},
                      thickness("padding", 10, 4, 72, 4)));
    // The expander and its toggle are looked up separately, so both need the height. For the
    // expander this replaces the 0 of set 0.
    t.push_back(sheet(39,
                      {Sel("Expander").cls({"toolStep"}),
                       Sel("Expander").cls({"toolStep"}).part("SectionToggle")},
                      {number("minHeight", 24)}));
    t.push_back(sheet(40, {Sel("Expander").cls({"toolStep"})}, thickness("padding", 8, 1, 8, 1)));
    t.push_back(
        sheet(41, {Sel("Expander").cls({"roundCalls"})}, thickness("padding", 20, 4, 8, 4)));
    t.push_back(sheet(42, {Sel("Expander").cls({"railSection"}).part("SectionToggle")},
                      {number("fontWeight", 600), number("fontSize", 12),
                       brush("foreground", "BrelkMutedTextBrush")}));
    // Has to follow style 9, which makes rail buttons transparent. For the classes "rail" and
    // "active" the background goes from BrelkSurfaceRaisedBrush to transparent to ActiveBrush.
    t.push_back(
        sheet(43, {Sel("Button").cls({"rail", "active"})}, {brush("background", "ActiveBrush")}));
    // A tab's caption is cut at its end; a file tab's keeps its first 8 characters and its end.
    t.push_back(sheet(44, {Sel("TextBlock").cls({"tabCaption"})}, {text("trimming", "end")}));
    // Replaces the "end" of style 44 for captions that carry the file tag; other captions keep it.
    t.push_back(sheet(45, {Sel("TextBlock").cls({"tabCaption"}).is("Tag=file")},
                      {text("trimming", "keepPrefix")}));
    // Padding goes from 6, 3 in style 9 to 11, 6, while the height of 26 and the missing border
    // remain from there.
    t.push_back(sheet(46, {Sel("Button").cls({"tab"})},
                      join({thickness("padding", 11, 6, 11, 6), {number("fontWeight", 500)}})));
    // Hover colours sit on the presenter part, so the look of the button itself is the same with
    // and without the pointer. There is no class condition, and flat buttons such as "quiet" get
    // the hover fill too.
    t.push_back(sheet(47, {Sel("Button").is("pointerover").part("PART_ContentPresenter")},
                      {brush("background", "HoverBrush"), brush("foreground", "BrelkTextBrush"),
                       brush("borderBrush", "FieldBorderBrush")}));
    // Replaces the background and border colour of style 47 and keeps its foreground. If it came
    // earlier in the order, a primary button would lose its accent while hovered.
    t.push_back(
        sheet(48, {Sel("Button").cls({"primary"}).is("pointerover").part("PART_ContentPresenter")},
              {brush("background", "SystemAccentColorLight1"),
               brush("borderBrush", "BrelkAccentBrush")}));
    // Text boxes and combo boxes match whatever their classes, but a drop-down button needs
    // "modelPicker". Padding is left to later styles, such as 52 for the branch picker and 67 for
    // text boxes.
    t.push_back(sheet(
        49, {Sel("TextBox"), Sel("ComboBox"), Sel("DropDownButton").cls({"modelPicker"})},
        join({{brush("background", "BrelkSurfaceBrush"), brush("borderBrush", "FieldBorderBrush"),
               brush("foreground", "BrelkTextBrush"), number("cornerRadius", 4)},
              thickness("border", 1, 1, 1, 1),
              {number("minHeight", 32)}})));
    // The model picker and the branch picker. A combo box's items carry the classes of their box.
    t.push_back(
        sheet(50, {Sel("DropDownButton").cls({"modelPicker"}).is("pointerover").part("RootBorder")},
              {brush("background", "HoverBrush"), brush("borderBrush", "FieldBorderBrush")}));
    // Placed after the hover style because a pressed button is usually hovered too; with both
    // states given, ActiveBrush and the link-coloured border win.
    t.push_back(
        sheet(51,
              {Sel("DropDownButton").cls({"modelPicker"}).is("pressed").part("RootBorder"),
               Sel("DropDownButton").cls({"modelPicker"}).is("open").part("RootBorder")},
              {brush("background", "ActiveBrush"), brush("borderBrush", "BrelkLinkBrush")}));
    // Makes the box smaller than style 49 does: minHeight drops from 32 to 24. The colours, border
    // and corner radius of style 49 stay in force.
    t.push_back(
        sheet(52, {Sel("ComboBox").cls({"branchPicker"})},
              join({{number("minHeight", 24), number("maxDropDownHeight", 240)},
                    thickness("padding", 6, 2, 6, 2),
                    {text("font", "mono"), number("fontSize", 12),
                     text("horizontalContentAlignment", "stretch"),
                     text("horizontalScrollBar", "disabled"), text("verticalScrollBar", "auto"),
                     text("itemTemplate", "branchItem")}})));
    // The only width given as text. StyleLook::from turns it into ownerWidth = true and leaves the
    // numeric width at 0, so code that uses the typed look has to check the flag.
    t.push_back(sheet(53, {Sel("ComboBox").cls({"branchPicker"}).part("PART_Popup")},
                      {text("width", "owner")}));
    t.push_back(sheet(54, {Sel("ComboBox").cls({"branchPicker"}).part("PopupBorder")},
                      join({{brush("background", "BrelkSurfaceRaisedBrush"),
                             brush("borderBrush", "FieldBorderBrush")},
                            thickness("border", 1, 1, 1, 1),
                            {number("cornerRadius", 6)},
                            thickness("padding", 2, 2, 2, 2)})));
    t.push_back(sheet(55, {Sel("ComboBoxItem").cls({"branchPicker"})},
                      join({{brush("foreground", "BrelkTextBrush"), number("fontWeight", 400)},
                            thickness("padding", 6, 4, 6, 4),
                            {number("minHeight", 24), number("cornerRadius", 4)}})));
    t.push_back(sheet(
        56,
        {Sel("ComboBoxItem").cls({"branchPicker"}).is("pointerover").part("PART_ContentPresenter")},
        {brush("background", "HoverBrush"), brush("foreground", "BrelkTextBrush")}));
    // An item can be selected and hovered together. Both this style and style 56 then match, and
    // this one, being later, keeps the selection colour visible under the pointer.
    t.push_back(sheet(
        57,
        {Sel("ComboBoxItem").cls({"branchPicker"}).is("selected").part("PART_ContentPresenter"),
         Sel("ComboBoxItem").cls({"branchPicker"}).is("pressed").part("PART_ContentPresenter")},
        {brush("background", "ActiveBrush"), brush("foreground", "BrelkTextBrush")}));
    t.push_back(sheet(58, {Sel("FlyoutPresenter").cls({"modelPicker"})},
                      join({{brush("background", "BrelkSurfaceRaisedBrush"),
                             brush("borderBrush", "FieldBorderBrush")},
                            thickness("border", 1, 1, 1, 1),
                            {number("cornerRadius", 6)},
                            thickness("padding", 10, 10, 10, 10)})));
    t.push_back(sheet(
        59, {Sel("ListBox").cls({"modelList"})},
        join({{brush("background", "BrelkSurfaceBrush"), brush("borderBrush", "BrelkBorderBrush")},
              thickness("border", 1, 1, 1, 1),
              {number("cornerRadius", 4)},
              thickness("padding", 2, 2, 2, 2),
              {brush("foreground", "BrelkTextBrush"), text("font", "interface")}})));
    t.push_back(sheet(
        60, {Sel("ListBoxItem").cls({"modelList"}).is("pointerover").part("PART_ContentPresenter")},
        {brush("background", "HoverBrush"), brush("foreground", "BrelkTextBrush")}));
    // Same order as for the branch picker: selected or pressed outranks hovered.
    t.push_back(
        sheet(61,
              {Sel("ListBoxItem").cls({"modelList"}).is("selected").part("PART_ContentPresenter"),
               Sel("ListBoxItem").cls({"modelList"}).is("pressed").part("PART_ContentPresenter")},
              {brush("background", "ActiveBrush"), brush("foreground", "BrelkTextBrush")}));
    t.push_back(sheet(62, {Sel("TextBlock").cls({"providerHeading"})},
                      join({{number("fontSize", 12), number("fontWeight", 600)},
                            thickness("margin", 0, 3, 0, 0)})));
    // The three styles for the box itself leave out the disabled state, so a disabled check box
    // gets nothing from them and this part has no colours from the sheet.
    t.push_back(sheet(
        63,
        {Sel("CheckBox")
             .cls({"modelCheck"})
             .is("unchecked")
             .unless("disabled")
             .part("NormalRectangle")},
        {brush("borderBrush", "BrelkMutedTextBrush"), brush("background", "BrelkSurfaceBrush")}));
    // Repeats the conditions of style 63 and adds hovering, so both match and this one replaces
    // both colours. A checked box is not affected by the pointer, as "unchecked" is required.
    t.push_back(sheet(64,
                      {Sel("CheckBox")
                           .cls({"modelCheck"})
                           .is("unchecked")
                           .is("pointerover")
                           .unless("disabled")
                           .part("NormalRectangle")},
                      {brush("borderBrush", "BrelkLinkBrush"), brush("background", "HoverBrush")}));
    t.push_back(
        sheet(65,
              {Sel("CheckBox")
                   .cls({"modelCheck"})
                   .is("checked")
                   .unless("disabled")
                   .part("NormalRectangle")},
              {brush("borderBrush", "BrelkAccentBrush"), brush("background", "BrelkAccentBrush")}));
    // The glyph is a part of its own and is coloured by `fill`, not by a foreground. The key also
    // makes hasFill true in the typed look.
    t.push_back(sheet(
        66,
        {Sel("CheckBox").cls({"modelCheck"}).is("checked").unless("disabled").part("CheckGlyph")},
        {brush("fill", "BrelkTextBrush")}));
    // The rest of the text box's look comes from style 49; only what combo boxes do not share
    // stands here.
    t.push_back(
        sheet(67, {Sel("TextBox")},
              join({thickness("padding", 9, 5, 9, 5), {brush("caretColor", "BrelkTextBrush")}})));
    t.push_back(sheet(68, {Sel("SelectableTextBlock").cls({"flow"})},
                      join({{brush("background", "BrelkBackgroundBrush")},
                            thickness("padding", 18, 16, 18, 16),
                            {text("font", "mono")}})));
    t.push_back(sheet(69, {Sel("Border").cls({"card"})},
                      join({{brush("background", "BrelkSurfaceRaisedBrush"),
                             brush("borderBrush", "BrelkBorderBrush")},
                            thickness("border", 1, 1, 1, 1),
                            {number("cornerRadius", 6)},
                            thickness("padding", 12, 9, 12, 9)})));
    // Changes the two colours of a card and keeps its border width, radius and padding. Style 71
    // does the same for the background only, so a tool response keeps BrelkBorderBrush.
    t.push_back(sheet(70, {Sel("Border").cls({"card", "userMessage"})},
                      {brush("background", "BrelkUserCardBrush"),
                       brush("borderBrush", "BrelkUserCardBorderBrush")}));
    t.push_back(sheet(71, {Sel("Border").cls({"card", "toolResponse"})},
                      {brush("background", "BrelkSurfaceBrush")}));
    // Wrapping is off by default in StyleLook, hence the flag. Inside a diff viewport style 73
    // matches as well and turns it off again, while the mono font remains.
    t.push_back(sheet(72, {Sel("SelectableTextBlock").cls({"mono"})},
                      {text("font", "mono"), flag("wrap", true)}));
    // Diff lines keep their length and scroll sideways.
    t.push_back(sheet(
        73, {Sel("SelectableTextBlock").cls({"mono"}).is("within-diffCode")},
        join({{number("fontSize", 12), flag("wrap", false)}, thickness("padding", 8, 1, 8, 1)})));
    t.push_back(sheet(74, {Sel("TextBlock").cls({"toolCaption"})},
                      {brush("foreground", "BrelkMutedTextBrush"), number("fontSize", 12),
                       number("fontWeight", 600)}));
    t.push_back(sheet(75, {Sel("TextBlock").cls({"heading"})},
                      {number("fontWeight", 600), number("fontSize", 16)}));
    t.push_back(sheet(
        76, {Sel("Border").cls({"inset"})},
        join({{brush("background", "BrelkSurfaceBrush"), brush("borderBrush", "BrelkBorderBrush")},
              thickness("border", 1, 1, 1, 1),
              {number("cornerRadius", 4)},
              thickness("padding", 10, 5, 10, 5)})));
    // These state colours come after "muted" (6) and "toolCaption" (74). A caption with the
    // classes "toolCaption" and "error" thus takes ErrorBrush and keeps size 12 and weight 600.
    t.push_back(
        sheet(77, {Sel("TextBlock").cls({"asking"})}, {brush("foreground", "QuestionBrush")}));
    t.push_back(sheet(78, {Sel("TextBlock").cls({"running"})},
                      {brush("foreground", "BrelkIncomingConnectionBrush")}));
    t.push_back(sheet(79, {Sel("TextBlock").cls({"error"})}, {brush("foreground", "ErrorBrush")}));
    // Only the left edge has a width, so the banner shows a bar 3 wide. "warn" and "failure" just
    // recolour it; with both classes the failure colour would win.
    t.push_back(sheet(80, {Sel("Border").cls({"banner"})},
                      join({{brush("borderBrush", "FieldBorderBrush"),
                             brush("background", "BrelkSurfaceRaisedBrush")},
                            thickness("border", 3, 0, 0, 0),
                            thickness("padding", 10, 5, 10, 5)})));
    t.push_back(sheet(81, {Sel("Border").cls({"banner", "warn"})},
                      {brush("borderBrush", "QuestionBrush")}));
    t.push_back(sheet(82, {Sel("Border").cls({"banner", "failure"})},
                      {brush("borderBrush", "ErrorBrush")}));
    // The feed list, and the row template each kind of feed row takes: the later style wins.
    t.push_back(sheet(83, {Sel("ListBox").cls({"feed"})},
                      join({{flag("autoScrollToSelected", false), transparent("background")},
                            thickness("border", 0, 0, 0, 0),
                            thickness("padding", 0, 0, 0, 0)})));
    // Set on the scroll viewer inside the list, which is looked up under its part name. The
    // default is true here as well.
    t.push_back(sheet(84, {Sel("ListBox").cls({"feed"}).part("ScrollViewer")},
                      {flag("bringIntoViewOnFocus", false)}));
    // The fallback for a row without a class of its own. The styles for particular rows need a
    // second class and have higher numbers, so a row with "feedRow" and "user" first gets
    // ServiceRow and then UserRow.
    t.push_back(sheet(85, {Sel("ContentControl").cls({"feedRow"})},
                      {text("contentTemplate", "ServiceRow")}));
    t.push_back(sheet(86, {Sel("ContentControl").cls({"feedRow", "user"})},
                      {text("contentTemplate", "UserRow")}));
    t.push_back(sheet(87, {Sel("ContentControl").cls({"feedRow", "hookFeedback"})},
                      {text("contentTemplate", "HookFeedbackRow")}));
    // A pending row has a template only through this style; with "pendingRow" alone, no style in
    // the table matches it.
    t.push_back(sheet(88,
                      {Sel("ContentControl").cls({"feedRow", "instruction"}),
                       Sel("ContentControl").cls({"pendingRow", "instruction"})},
                      {text("contentTemplate", "SystemInstructionRow")}));
    // Undoes part of the section expander: horizontalAlignment goes from "stretch" to "left",
    // minHeight from 0 to 24, and the transparent background becomes a raised surface.
    t.push_back(sheet(89, {Sel("Expander").cls({"instruction"})},
                      join({{text("horizontalAlignment", "left"), number("minHeight", 24)},
                            thickness("padding", 7, 2, 7, 2),
                            {brush("background", "BrelkSurfaceRaisedBrush")}})));
    t.push_back(sheet(90, {Sel("ContentControl").cls({"feedRow", "agent"})},
                      {text("contentTemplate", "AgentRow")}));
    t.push_back(sheet(91, {Sel("ContentControl").cls({"feedRow", "tool"})},
                      {text("contentTemplate", "ToolRow")}));
    t.push_back(sheet(92, {Sel("ContentControl").cls({"feedRow", "backgroundNotice"})},
                      {text("contentTemplate", "BackgroundNoticeRow")}));
    t.push_back(sheet(93, {Sel("ContentControl").cls({"feedRow", "permission"})},
                      {text("contentTemplate", "PermissionRow")}));
    // The permission card: no border once answered, a 2-wide amber one while it asks.
    t.push_back(sheet(94, {Sel("Border").cls({"permission"})}, thickness("border", 0, 0, 0, 0)));
    // Must follow style 94, which sets the four widths to 0. Once "asking" is taken away, style 94
    // alone decides and the border is gone.
    t.push_back(
        sheet(95, {Sel("Border").cls({"permission", "asking"})},
              join({thickness("border", 2, 2, 2, 2), {brush("borderBrush", "QuestionBrush")}})));
    // Service and status lines.
    t.push_back(sheet(96, {Sel("SelectableTextBlock").cls({"service"})},
                      {brush("foreground", "BrelkMutedTextBrush")}));
    t.push_back(sheet(97, {Sel("SelectableTextBlock").cls({"success"})},
                      {brush("foreground", "BrelkIncomingConnectionBrush")}));
    t.push_back(sheet(98, {Sel("SelectableTextBlock").cls({"warning"})},
                      {brush("foreground", "QuestionBrush")}));
    t.push_back(sheet(99, {Sel("SelectableTextBlock").cls({"error"})},
                      {brush("foreground", "ErrorBrush")}));
    // For status icons the shape and the colour come from different styles. With "sessionStatus"
    // and "asking", the icon goes from PauseIcon to DiamondIcon in style 101, and the foreground
    // from muted to QuestionBrush in style 106.
    t.push_back(sheet(100, {Sel("PathIcon").cls({"sessionStatus"})},
                      {text("icon", "PauseIcon"), brush("foreground", "BrelkMutedTextBrush")}));
    t.push_back(sheet(101, {Sel("PathIcon").cls({"sessionStatus", "asking"})},
                      {text("icon", "DiamondIcon")}));
    t.push_back(sheet(102, {Sel("PathIcon").cls({"sessionStatus", "running"})},
                      {text("animation", "pulse")}));
    // Gives a running session its dot, and is also the starting icon of a tool mark, which "done",
    // "error" or "cancelled" replaces in later styles.
    t.push_back(sheet(
        103, {Sel("PathIcon").cls({"sessionStatus", "running"}), Sel("PathIcon").cls({"toolMark"})},
        {text("icon", "DotIcon")}));
    // A tool mark that is done gets no foreground from the table, so its typed look keeps the
    // window's text colour.
    t.push_back(sheet(
        104, {Sel("PathIcon").cls({"toolMark", "done"}), Sel("PathIcon").cls({"attentionResult"})},
        {text("icon", "CheckIcon")}));
    // For an attention result with "error" this replaces the check icon of style 104, which
    // matches too, as it asks for no outcome class.
    t.push_back(sheet(105,
                      {Sel("PathIcon").cls({"toolMark", "error"}),
                       Sel("PathIcon").cls({"attentionResult", "error"}),
                       Sel("PathIcon").cls({"sessionStatus", "error"})},
                      {text("icon", "ErrorIcon")}));
    // Colour by state for path icons of any role, with no second class asked for. That is why
    // these styles stand after 100, whose muted colour they replace.
    t.push_back(
        sheet(106, {Sel("PathIcon").cls({"asking"})}, {brush("foreground", "QuestionBrush")}));
    t.push_back(sheet(107, {Sel("PathIcon").cls({"running"})},
                      {brush("foreground", "BrelkIncomingConnectionBrush")}));
    t.push_back(sheet(108, {Sel("PathIcon").cls({"error"})}, {brush("foreground", "ErrorBrush")}));
    t.push_back(sheet(109, {Sel("PathIcon").cls({"toolMark", "cancelled"})},
                      {text("icon", "CancelledIcon")}));
    t.push_back(sheet(110, {Sel("PathIcon").cls({"cancelled"})},
                      {brush("foreground", "BrelkMutedTextBrush")}));
    t.push_back(sheet(111, {Sel("TextBlock").cls({"cancelled"})},
                      {brush("foreground", "BrelkMutedTextBrush")}));
    // Gives the focused border part the same surface, border colour and width as style 49 gives
    // the resting text box, so focus changes nothing in these values.
    t.push_back(sheet(
        112, {Sel("TextBox").is("focus").part("PART_BorderElement")},
        join({{brush("background", "BrelkSurfaceBrush"), brush("borderBrush", "FieldBorderBrush")},
              thickness("border", 1, 1, 1, 1)})));
    // Comes after the hover styles 47 and 48, so a button that is both disabled and hovered looks
    // disabled, the primary one included.
    t.push_back(
        sheet(113, {Sel("Button").is("disabled").part("PART_ContentPresenter")},
              {brush("background", "BrelkSurfaceBrush"), brush("borderBrush", "BrelkBorderBrush"),
               brush("foreground", "BrelkMutedTextBrush")}));
    // The animation needs the class and the visible state together; without either, no style in
    // the table names one for the mark.
    t.push_back(sheet(114, {Sel("LoadingMark").cls({"motion"}).is("visible")},
                      {text("animation", "loadingCycle")}));
    t.push_back(sheet(115, {Sel("TextBlock").cls({"kpiValue"})},
                      {number("fontSize", 22), number("fontWeight", 600), text("font", "mono")}));
    t.push_back(sheet(116, {Sel("TextBlock").cls({"kpiTitle"})},
                      {number("fontSize", 12), brush("foreground", "BrelkMutedTextBrush")}));
    t.push_back(sheet(117, {Sel("TextBlock").cls({"tableHeader"})},
                      {number("fontSize", 12), number("fontWeight", 600),
                       brush("foreground", "BrelkMutedTextBrush")}));
    t.push_back(sheet(118, {Sel("TextBlock").cls({"tableNum"})},
                      {text("font", "mono"), number("fontSize", 12),
                       text("horizontalAlignment", "right"), text("verticalAlignment", "center")}));
    // After this the number, and not the place in the code above, decides who wins: set 0 first,
    // then set 1, each by rising number. Being stable, the sort keeps the written order for styles
    // with equal numbers.
    std::stable_sort(t.begin(), t.end(), [](const Style& a, const Style& b) {
        return a.set != b.set ? a.set < b.set : a.number < b.number;
    });
    return t;
}

// Built on the first call and then kept until the program ends; C++ guarantees that a local static
// is initialised once even if threads arrive together. The spans and references handed out stay
// usable for that reason.
const std::vector<Style>& style_sheet_table() {
    static const std::vector<Style> styles = build();
    return styles;
}

// A hand-kept index from class to the numbers of the set 1 styles that use it. Matching does not
// read it, so an outdated entry changes no look. Some entries refer to a class through a state:
// "diffCode" lists 73 because of "within-diffCode", and "selected" lists 17 because of
// "row-selected".
const std::vector<StyleClass>& class_table() {
    static const std::vector<StyleClass> index{
        {"active", "button (with railItem; with rail)", {15, 43}},
        {"agent", "content control (with feedRow)", {90}},
        {"archiveAction", "button", {16, 17}},
        {"asking",
         "text block; border (with permission); path icon (alone, and with sessionStatus)",
         {77, 95, 101, 106}},
        {"attentionResult", "path icon", {104, 105}},
        {"backgroundNotice", "content control (with feedRow)", {92}},
        {"banner", "border", {80, 81, 82}},
        {"branchPicker", "combo box", {52, 53, 54, 55, 56, 57}},
        {"cancelled", "path icon (alone, and with toolMark); text block", {109, 110, 111}},
        {"card", "border", {69, 70, 71}},
        {"diffCaption", "selectable text block", {18, 19}},
        {"diffCode", "scroll viewer", {22, 73}},
        {"diffKind", "path icon", {24, 25, 26, 27, 28, 29, 30}},
        {"diffList", "items list", {23}},
        {"diffMode", "tab item", {18, 20}},
        {"done", "path icon (with toolMark)", {104}},
        {"error",
         "text block; selectable text block; path icon (alone, and with toolMark, attentionResult "
         "or sessionStatus)",
         {79, 99, 105, 108}},
        {"failure", "border (with banner)", {82}},
        {"feed", "list box", {83, 84}},
        {"feedMeta", "text block", {18}},
        {"feedRow", "content control", {85, 86, 87, 88, 90, 91, 92, 93}},
        {"feedSection", "expander", {37}},
        {"fileDiff", "expander", {31, 32, 33, 34}},
        {"filePreview", "content control", {34}},
        {"flow", "selectable text block", {68}},
        {"heading", "text block", {75}},
        {"hookFeedback", "content control (with feedRow)", {87}},
        {"inset", "border", {76}},
        {"instruction", "content control (with feedRow or pendingRow); expander", {88, 89}},
        {"kpiTitle", "text block", {116}},
        {"kpiValue", "text block", {115}},
        {"localFileDiff", "expander", {33}},
        {"modelCheck", "check box", {63, 64, 65, 66}},
        {"modelList", "list box", {59, 60, 61}},
        {"modelPicker", "drop-down button; flyout presenter", {49, 50, 51, 58}},
        {"mono", "selectable text block", {72, 73}},
        {"motion", "loading mark", {114}},
        {"muted", "text block", {6}},
        {"pendingRow", "content control (with instruction)", {88}},
        {"permission", "content control (with feedRow); border", {93, 94, 95}},
        {"primary", "button", {8, 48}},
        {"providerHeading", "text block", {62}},
        {"quiet", "button", {9, 10}},
        {"rail", "button", {9, 11, 43}},
        {"railChildren", "items list", {13}},
        {"railGroup", "border", {12}},
        {"railItem", "button", {14, 15}},
        {"railSection", "expander", {35, 36, 38, 42}},
        {"removable", "button (with archiveAction)", {17}},
        {"roundCalls", "expander", {41}},
        {"roundDiffViewport", "scroll viewer", {21}},
        {"running", "text block; path icon (alone, and with sessionStatus)", {78, 102, 103, 107}},
        {"section", "text block", {5}},
        {"selected", "grid (with sessionRow)", {17}},
        {"service", "selectable text block", {96}},
        {"sessionRow", "grid", {17}},
        {"sessionStatus", "path icon", {100, 101, 102, 103, 105}},
        {"success", "selectable text block", {97}},
        {"tab", "button", {9, 46}},
        {"tabCaption", "text block", {44, 45}},
        {"tableHeader", "text block", {117}},
        {"tableNum", "text block", {118}},
        {"tool", "content control (with feedRow)", {91}},
        {"toolCaption", "text block", {74}},
        {"toolMark", "path icon", {103, 104, 105, 109}},
        {"toolResponse", "border (with card)", {71}},
        {"toolStep", "expander", {39, 40}},
        {"treeFolder", "expander (excluded from style 36)", {36}},
        {"user", "content control (with feedRow)", {86}},
        {"userMessage", "border (with card)", {70}},
        {"warn", "border (with banner)", {81}},
        {"warning", "selectable text block", {98}},
        {"withActions", "expander (with railSection)", {38}},
    };
    return index;
}

}  // namespace

std::span<const Style> StyleTable::styles() { return style_sheet_table(); }

std::span<const StyleClass> StyleTable::classes() { return class_table(); }

// Extra classes and states on the element do no harm, and empty lists in the selector put no
// condition. Names are compared whole and with case. A selector for Button with "primary" fits a
// button with "primary" and "tab", but not one with "tab" alone.
bool StyleTable::matches(const StyleSelector& selector, QStringView kind,
                         const QStringList& classes, const QStringList& states, QStringView part) {
    // Kind and part come first, as they are two plain comparisons that rule out most selectors
    // before the lists are searched.
    if (selector.kind != kind || selector.part != part) return false;
    for (const auto& c : selector.classes) {
        if (!classes.contains(c)) return false;
    }
    for (const auto& c : selector.not_classes) {
        if (classes.contains(c)) return false;
    }
    for (const auto& s : selector.states) {
        if (!states.contains(s)) return false;
    }
    for (const auto& s : selector.not_states) {
        if (states.contains(s)) return false;
    }
    return true;
}

// Tells which styles apply, in cascade order, without their values. Both sets count from 1, so set
// 0 is reported as negative: an Expander with "fileDiff" and no state or part gives -1, 31.
std::vector<int> StyleTable::matching(QStringView kind, const QStringList& classes,
                                      const QStringList& states, QStringView part) {
    std::vector<int> out;
    for (const auto& style : style_sheet_table()) {
        // A style is reported once, even if several of its selectors fit.
        const bool any = std::any_of(
            style.selectors.begin(), style.selectors.end(),
            [&](const StyleSelector& s) { return matches(s, kind, classes, states, part); });
        if (any) out.push_back(style.set == 0 ? -style.number : style.number);
    }
    return out;
}

// An element that no style fits gets an empty map. For a Button with "rail" and "active", styles
// 7, 9, 11 and 43 match in turn: minHeight goes 30, 26, 33 and stays there, and the background
// ends as ActiveBrush.
QVariantMap StyleTable::resolve(QStringView kind, const QStringList& classes,
                                const QStringList& states, QStringView part) {
    QVariantMap look;
    for (const auto& style : style_sheet_table()) {
        const bool any = std::any_of(
            style.selectors.begin(), style.selectors.end(),
            [&](const StyleSelector& s) { return matches(s, kind, classes, states, part); });
        if (!any) continue;
        // insert() replaces the value of a key already present, and this is the whole precedence
        // rule. It works per property, so values that later styles do not mention survive.
        for (const auto& setter : style.setters) look.insert(setter.property, setter.value);
    }
    return look;
}

namespace {

// The memo key of a look: the order of classes and states makes no difference.
QString look_key(const QString& kind, QStringList classes, QStringList states,
                 const QString& part) {
    // The lists are taken by value so that sorting leaves the caller's lists as they are. Classes
    // "rail", "active" and "active", "rail" both give "Button|active rail||".
    classes.sort();
    states.sort();
    // The bars keep classes, states and part from running together: "selected" as a class and
    // "selected" as a state give different keys. This relies on names that contain neither a blank
    // nor a bar.
    return kind + u'|' + classes.join(u' ') + u'|' + states.join(u' ') + u'|' + part;
}

}  // namespace

// Walks the table only for a key not seen before. Kept looks do not go stale, since the table does
// not change once built.
QVariantMap StyleSheet::resolve(const QString& kind, const QStringList& classes,
                                const QStringList& states, const QString& part) {
    const QString key = look_key(kind, classes, states, part);
    auto found = looks_.constFind(key);
    if (found != looks_.constEnd()) return *found;
    return *looks_.insert(key, StyleTable::resolve(kind, classes, states, part));
}

// Has a memo of its own, so the conversion by property name in StyleLook::from runs once per key.
// On a miss it goes through resolve() above, which fills the map memo for the same key as well.
StyleLook StyleSheet::look(const QString& kind, const QStringList& classes,
                           const QStringList& states, const QString& part) {
    const QString key = look_key(kind, classes, states, part);
    auto found = typed_.constFind(key);
    if (found != typed_.constEnd()) return *found;
    return *typed_.insert(key, StyleLook::from(resolve(kind, classes, states, part)));
}

}  // namespace brelk::desktop::theme
