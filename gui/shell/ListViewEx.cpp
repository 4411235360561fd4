#include "gui/shell/ListViewEx.h"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QCursor>
#include <QApplication>
#include <QFont>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "gui/shell/core/ColumnWidths.h"
#include "gui/shell/core/UiCall.h"

// ---- the model ----

// The rows of a list in list order, shown flat or below their group
// headers. Internal ids: 0 for top-level entries (the group headers first,
// then the rows without a group), g + 1 for the rows below group header g.
class ListViewModel : public QAbstractItemModel {
public:
    struct Row {
        uint64_t serial;  // the row's identity across sorts and moves
        std::vector<TString<wchar_t>> cells;
        Ref<Object> object;
        int image = -1;
        int group = -1;
        int check = 1;  // with check boxes: 1 unchecked, 2 checked
    };
    struct Group {
        int id;
        QString title;
        std::vector<int> rows;  // global rows, ascending
    };

    explicit ListViewModel(QObject* parent) : QAbstractItemModel(parent) {}

    std::vector<Row> rows;
    std::vector<Group> groups;  // empty: no group view
    std::vector<int> ungrouped;  // global rows without a known group, ascending
    std::vector<QString> titles;
    std::vector<int> formats;
    std::vector<QIcon> icons;
    int selectedColumn = -1;
    bool greyed = false;  // every row drawn as disabled, pictures too
    // Whether a cell or a title is shown cut (set by the list).
    std::function<bool(const QModelIndex&)> cellCut;
    std::function<bool(int)> titleCut;
    uint64_t nextSerial = 1;
    bool checkBoxes = false;

    bool Grouped() const { return !groups.empty(); }
    int GroupCount() const { return static_cast<int>(groups.size()); }
    int GroupIndexOfId(int id) const {
        for (size_t g = 0; g < groups.size(); ++g)
            if (groups[g].id == id) return static_cast<int>(g);
        return -1;
    }

    void Rebuild() {
        ungrouped.clear();
        for (Group& g : groups) g.rows.clear();
        for (size_t r = 0; r < rows.size(); ++r) {
            int g = Grouped() ? GroupIndexOfId(rows[r].group) : -1;
            if (g >= 0)
                groups[static_cast<size_t>(g)].rows.push_back(static_cast<int>(r));
            else
                ungrouped.push_back(static_cast<int>(r));
        }
    }

    // Where a global row is shown: its parent and its position there.
    std::pair<QModelIndex, int> Place(int row) const {
        if (!Grouped()) return {QModelIndex(), row};
        int g = GroupIndexOfId(rows[static_cast<size_t>(row)].group);
        const std::vector<int>& list = g >= 0 ? groups[static_cast<size_t>(g)].rows : ungrouped;
        int pos = static_cast<int>(std::lower_bound(list.begin(), list.end(), row) - list.begin());
        if (g >= 0) return {createIndex(g, 0, quintptr(0)), pos};
        return {QModelIndex(), GroupCount() + pos};
    }

    QModelIndex IndexOfRow(int row, int column) const {
        if (row < 0 || row >= static_cast<int>(rows.size())) return QModelIndex();
        auto place = Place(row);
        if (!place.first.isValid()) return createIndex(place.second, column, quintptr(0));
        return createIndex(place.second, column, quintptr(place.first.row() + 1));
    }

    // The global row of an index; -1 for a group header.
    int RowOf(const QModelIndex& index) const {
        if (!index.isValid()) return -1;
        if (!Grouped()) return index.row();
        quintptr id = index.internalId();
        if (id == 0) {
            int pos = index.row() - GroupCount();
            return pos >= 0 && pos < static_cast<int>(ungrouped.size()) ? ungrouped[static_cast<size_t>(pos)] : -1;
        }
        const std::vector<int>& list = groups[id - 1].rows;
        return index.row() < static_cast<int>(list.size()) ? list[static_cast<size_t>(index.row())] : -1;
    }
    bool IsGroupHeader(const QModelIndex& index) const {
        return Grouped() && index.isValid() && index.internalId() == 0 && index.row() < GroupCount();
    }

    // Structural changes that keep the view's selection and current row:
    // the persistent indexes are moved to where their rows went.
    template <class F>
    void Relayout(F change) {
        emit layoutAboutToBeChanged();
        QModelIndexList before = persistentIndexList();
        struct Key {
            bool group;
            uint64_t id;
            int column;
        };
        std::vector<Key> keys;
        for (const QModelIndex& i : before) {
            if (IsGroupHeader(i))
                keys.push_back({true, static_cast<uint64_t>(groups[static_cast<size_t>(i.row())].id), i.column()});
            else {
                int r = RowOf(i);
                keys.push_back({false, r >= 0 ? rows[static_cast<size_t>(r)].serial : 0, i.column()});
            }
        }
        change();
        Rebuild();
        QModelIndexList after;
        for (const Key& k : keys) {
            QModelIndex found;
            if (k.group) {
                int g = GroupIndexOfId(static_cast<int>(k.id));
                if (g >= 0) found = createIndex(g, k.column, quintptr(0));
            } else {
                for (size_t r = 0; r < rows.size(); ++r)
                    if (rows[r].serial == k.id) {
                        found = IndexOfRow(static_cast<int>(r), k.column);
                        break;
                    }
            }
            after.push_back(found);
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (row < 0 || column < 0 || column >= columnCount(parent)) return QModelIndex();
        if (!parent.isValid()) return row < rowCount(parent) ? createIndex(row, column, quintptr(0)) : QModelIndex();
        if (!IsGroupHeader(parent) || row >= rowCount(parent)) return QModelIndex();
        return createIndex(row, column, quintptr(parent.row() + 1));
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid() || !Grouped() || child.internalId() == 0) return QModelIndex();
        return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
    }
    int rowCount(const QModelIndex& parent) const override {
        if (!parent.isValid())
            return Grouped() ? GroupCount() + static_cast<int>(ungrouped.size()) : static_cast<int>(rows.size());
        if (IsGroupHeader(parent) && parent.column() == 0)
            return static_cast<int>(groups[static_cast<size_t>(parent.row())].rows.size());
        return 0;
    }
    int columnCount(const QModelIndex&) const override { return std::max(1, static_cast<int>(titles.size())); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (IsGroupHeader(index)) {
            if (index.column() != 0) return QVariant();
            if (role == Qt::DisplayRole) return groups[static_cast<size_t>(index.row())].title;
            if (role == Qt::FontRole) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return QVariant();
        }
        int r = RowOf(index);
        if (r < 0) return QVariant();
        const Row& row = rows[static_cast<size_t>(r)];
        size_t c = static_cast<size_t>(index.column());
        switch (role) {
        case Qt::DisplayRole:
            return c < row.cells.size() ? QString::fromWCharArray(row.cells[c].GetString(),
                                                                  static_cast<int>(row.cells[c].GetLength()))
                                        : QString();
        case Qt::DecorationRole:
            if (c == 0 && row.image >= 0 && static_cast<size_t>(row.image) < icons.size())
                return icons[static_cast<size_t>(row.image)];
            return QVariant();
        case Qt::TextAlignmentRole: {
            int format = c < formats.size() ? formats[c] : LVCFMT_LEFT;
            Qt::Alignment h = format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                                                : Qt::AlignLeft;
            return QVariant::fromValue(h | Qt::AlignVCenter);
        }
        case Qt::BackgroundRole:
            if (index.column() == selectedColumn) return QColor(0, 0, 0, 12);
            return QVariant();
        case Qt::AccessibleDescriptionRole:
            // A cut cell's whole text, as its tooltip shows it (the
            // accessible name is the whole text anyway).
            if (cellCut && cellCut(index)) return data(index, Qt::DisplayRole);
            return QVariant();
        case Qt::CheckStateRole:
            if (checkBoxes && c == 0) return row.check == 2 ? Qt::Checked : Qt::Unchecked;
            return QVariant();
        default:
            return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        if (IsGroupHeader(index)) return Qt::ItemIsEnabled;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
        if (checkBoxes && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    // A click on a row's check box.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::CheckStateRole || !checkBoxes || index.column() != 0) return false;
        int r = RowOf(index);
        if (r < 0) return false;
        rows[static_cast<size_t>(r)].check = value.toInt() == Qt::Checked ? 2 : 1;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || static_cast<size_t>(section) >= titles.size())
            return QVariant();
        if (role == Qt::DisplayRole) return titles[static_cast<size_t>(section)];
        // A title that ends in an ellipsis: the whole title.
        if ((role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) && titleCut && titleCut(section))
            return titles[static_cast<size_t>(section)];
        if (role == Qt::TextAlignmentRole) {
            int format = formats[static_cast<size_t>(section)];
            return QVariant::fromValue(
                (format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                Qt::AlignVCenter);
        }
        return QVariant();
    }

    // Public forms of the protected notifications.
    void BeginInsert(const QModelIndex& parent, int at) { beginInsertRows(parent, at, at); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(const QModelIndex& parent, int at) { beginRemoveRows(parent, at, at); }
    void EndRemove() { endRemoveRows(); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
};

// ---- the header ----

ListHeader::ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    setHighlightSections(false);
}

void ListHeader::SetArrows(const std::map<int, int>& arrows) {
    m_arrows = arrows;
    viewport()->update();
}

int ListHeader::ArrowOf(int column) const {
    auto it = m_arrows.find(column);
    return it == m_arrows.end() ? 0 : it->second;
}

void ListHeader::SectionOption(QStyleOptionHeaderV2* option, int logicalIndex, const QRect& rect) const {
    // As the header paints a section, with the arrows of the sort order in
    // place of its single sort indicator.
    initStyleOption(option);
    initStyleOptionForIndex(option, logicalIndex);
    option->rect = rect;
    int arrow = ArrowOf(logicalIndex);
    // Ascending shows the arrow that points up, as on the desktop the
    // application comes from.
    option->sortIndicator = arrow > 0 ? QStyleOptionHeader::SortUp
                            : arrow < 0 ? QStyleOptionHeader::SortDown
                                        : QStyleOptionHeader::None;
}

void ListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    QStyleOptionHeaderV2 option;
    SectionOption(&option, logicalIndex, rect);
    // A title too wide for its column ends in an ellipsis, whichever side it
    // is aligned to, instead of being cut mid-word at the column's edge (the
    // style draws the title whole and clipped).
    option.text = ShownTitle(option);
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
}

QString ListHeader::ShownTitle(const QStyleOptionHeader& option) const {
    QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    return option.fontMetrics.elidedText(option.text, Qt::ElideRight, label.width());
}

bool ListHeader::IsTitleCut(int logicalIndex) const {
    if (logicalIndex < 0 || logicalIndex >= count() || isSectionHidden(logicalIndex)) return false;
    QStyleOptionHeaderV2 option;
    SectionOption(&option, logicalIndex, QRect(0, 0, sectionSize(logicalIndex), height()));
    return ShownTitle(option) != option.text;
}

QSize ListHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (ArrowOf(logicalIndex) != 0) {
        // The style draws the arrow at the section's right, as wide as the
        // section is high.
        QStyleOptionHeader option;
        initStyleOption(&option);
        size.rwidth() += size.height() + style()->pixelMetric(QStyle::PM_HeaderMargin, &option, this);
    }
    return size;
}

void ListHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_pressed = true;
    QHeaderView::mousePressEvent(event);
}

void ListHeader::mouseMoveEvent(QMouseEvent* event) {
    // A release the header never saw (another window took the mouse) ends
    // the press at the next move.
    if (m_pressed && !(event->buttons() & Qt::LeftButton)) Release();
    QHeaderView::mouseMoveEvent(event);
}

void ListHeader::mouseReleaseEvent(QMouseEvent* event) {
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) Release();
}

void ListHeader::hideEvent(QHideEvent* event) {
    QHeaderView::hideEvent(event);
    Release();
}

void ListHeader::Release() {
    if (!m_pressed) return;
    m_pressed = false;
    if (onReleased) onReleased();
}

// ---- the cell editor's delegate ----

namespace {

// The selection of greyed rows: a light grey band, its text a darker grey.
const QColor kGreyedSelection(0xc8, 0xc8, 0xc8);
const QColor kGreyedSelectionText(0x6e, 0x6e, 0x6e);

// The last click on any list: its cell and the text the cell had.
struct LastClick {
    int row = 0;
    int subItem = 0;
    TString<wchar_t> text;
};

LastClick& TheLastClick() {
    static LastClick last;
    return last;
}

}  // namespace

class ListCellDelegate : public QStyledItemDelegate {
public:
    explicit ListCellDelegate(CListViewEx* list) : QStyledItemDelegate(list), m_list(list) {}

    // Greyed rows are drawn as disabled ones: texts, pictures and the
    // selection alike.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_list->m_model->greyed) option->state &= ~QStyle::State_Enabled;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* editor = new QLineEdit(parent);
        editor->setMaxLength(CListViewEx::kEditorChars);
        m_list->m_editor = editor;
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex&) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(ToQString(m_list->m_editOriginal));
            line->selectAll();
        }
    }
    // The list stores the text itself (EndEdit).
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect.adjusted(0, -2, 0, 2));
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QLineEdit*>(object);
        if (!editor || editor != m_list->m_editor) return false;
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            bool ours = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
                        key == Qt::Key_Tab || key == Qt::Key_Backtab;
            if (!ours) return false;
            event->accept();
            if (event->type() == QEvent::ShortcutOverride) return true;
            // The keys end the edit through the editor's loss of focus and
            // never reach a dialog's default or cancel button.
            if (key == Qt::Key_Escape) editor->setText(ToQString(m_list->m_editOriginal));
            if (key != Qt::Key_Tab && key != Qt::Key_Backtab) m_list->FocusList();
            return true;
        }
        if (event->type() == QEvent::FocusOut && m_list->m_editing) m_list->EndEdit(m_list->CommitOnKillFocus());
        return false;
    }

private:
    CListViewEx* m_list;
};

// ---- the list ----

CListViewEx::CListViewEx(QWidget* parent, bool editLabels)
    : QTreeView(parent), CWindowEx(this, false), m_model(new ListViewModel(this)),
      m_header(new ListHeader(this)), m_editLabels(editLabels) {
    setHeader(m_header);
    setModel(m_model);
    m_model->cellCut = [this](const QModelIndex& index) { return IsIndexCut(index); };
    m_model->titleCut = [this](int section) { return m_header->IsTitleCut(section); };
    setItemDelegate(new ListCellDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);  // cells open only through the click rule
    setMouseTracking(true);
    m_header->setStretchLastSection(false);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    // The tree view makes its header clickable only with its own sorting,
    // which the list does not use.
    m_header->setSectionsClickable(true);
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int section) { OnColumnClick(section); });
    // A column the user sizes by dragging its edge keeps that width; the
    // others follow their texts in the room left once the button is let go
    // (not while the edge moves under the mouse).
    connect(m_header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (!m_followTexts || m_sizing || !m_header->Pressed() || section < 0) return;
        if (m_userWidths.size() <= static_cast<size_t>(section)) m_userWidths.resize(static_cast<size_t>(section) + 1, -1);
        m_userWidths[static_cast<size_t>(section)] = size;
        m_fitAfterRelease = true;
    });
    m_header->onReleased = [this] {
        if (!m_fitAfterRelease) return;
        m_fitAfterRelease = false;
        SizeColumns();
    };
    // A double-click on a column's edge gives it back to its texts.
    connect(m_header, &QHeaderView::sectionHandleDoubleClicked, this, [this](int section) {
        if (!m_followTexts || section < 0 || static_cast<size_t>(section) >= m_userWidths.size()) return;
        m_userWidths[static_cast<size_t>(section)] = -1;
        SizeColumns();
    });
    m_fitTimer = new QTimer(this);
    m_fitTimer->setSingleShot(true);
    connect(m_fitTimer, &QTimer::timeout, this, [this] { SizeColumns(); });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { ClickRule(index); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OnItemDblClick(GetItem(RowOf(index))); });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        int row = RowOf(index);
        if (row >= 0) OnItemActivate(row);
    });
    connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        int row = RowOf(index);
        if (row >= 0) OnItemHover(GetItem(row));
    });
    // A click on a check box changes the row as a selection change does.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&, const QList<int>& roles) {
                if (!roles.contains(Qt::CheckStateRole)) return;
                int row = RowOf(topLeft);
                if (row >= 0) OnItemChanged(row);
            });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                std::vector<int> rows;
                for (const QItemSelection* s : {&selected, &deselected})
                    for (const QModelIndex& i : s->indexes())
                        if (i.column() == 0) rows.push_back(RowOf(i));
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                for (int row : rows)
                    if (row >= 0) OnItemChanged(row);
            });
}

CListViewEx::~CListViewEx() {
    // The editor goes first, quietly: its loss of focus must not come back here.
    m_editing = false;
    if (m_editor) {
        m_editor->removeEventFilter(itemDelegate());
        delete m_editor.data();
    }
    // The rows go without a word to anyone: whoever watched the selection
    // (a page, a dialog) may be halfway through its own destruction.
    if (selectionModel()) selectionModel()->blockSignals(true);
    DeleteAllItems();
}

void CListViewEx::TEST_ResetLastClick() { TheLastClick() = LastClick(); }

void CListViewEx::InitColumns() {
    std::vector<Ref<ListViewColumn>> columns = GetColumns();
    std::vector<Ref<ListViewGroup>> groups = GetGroups();
    m_model->BeginReset();
    m_model->titles.clear();
    m_model->formats.clear();
    for (const Ref<ListViewColumn>& c : columns) {
        m_model->titles.push_back(ToQString(c->title));
        m_model->formats.push_back(c->format);
    }
    m_model->groups.clear();
    for (const Ref<ListViewGroup>& g : groups) m_model->groups.push_back({g->id, ToQString(g->title), {}});
    m_model->Rebuild();
    m_model->EndReset();
    m_header->setSectionsClickable(true);
    OnColumnsCreated();
    m_measure.assign(m_measure.size(), kMeasureAll);
    SizeColumns();
    HideEmptyGroups();
}

void CListViewEx::SetImageList(const std::vector<QIcon>& icons) {
    m_model->icons = icons;
    viewport()->update();
    TextsChanged(0);
}

void CListViewEx::SetRowsGreyed(bool greyed) {
    if (greyed == m_model->greyed) return;
    m_model->greyed = greyed;
    // The selection greys with the rows and stays visible: a grey band with
    // grey text in every colour group (the style's disabled selection may
    // be as bright as the live one, and the row's band is drawn from the
    // view's own state).
    if (greyed) {
        m_ownPaletteBeforeGrey = testAttribute(Qt::WA_SetPalette);
        m_paletteBeforeGrey = palette();
        QPalette grey = palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            grey.setColor(group, QPalette::Highlight, kGreyedSelection);
            grey.setColor(group, QPalette::HighlightedText, kGreyedSelectionText);
        }
        setPalette(grey);
    } else {
        setPalette(m_ownPaletteBeforeGrey ? m_paletteBeforeGrey : QPalette());
        if (!m_ownPaletteBeforeGrey) setAttribute(Qt::WA_SetPalette, false);
    }
    viewport()->update();
}

bool CListViewEx::RowsGreyed() const { return m_model->greyed; }

void CListViewEx::SetKeepFirstColumn(bool on) {
    m_keepFirstColumn = on;
    SizeColumns();
}

void CListViewEx::SetColumnsFollowTexts(bool on, int delayMs) {
    m_followTexts = on;
    m_fitDelay = delayMs;
    m_measure.assign(m_measure.size(), kMeasureAll);
    if (!on) m_fitTimer->stop();
    SizeColumns();
}

bool CListViewEx::ColumnsFitPending() const { return m_fitTimer->isActive() || m_fitAfterRelease; }

void CListViewEx::TextsChanged(int column, bool sameRows) {
    if (!m_followTexts) return;
    bool delayed = m_fitDelay >= 0;
    // A list that fits at once measures its changed columns whole; a
    // delayed one keeps a column's room while its rows stay.
    int kind = delayed && sameRows ? kMeasureGrow : kMeasureAll;
    for (size_t c = 0; c < m_measure.size(); ++c)
        if (column < 0 || c == static_cast<size_t>(column)) m_measure[c] = std::max(m_measure[c], kind);
    if (!delayed)
        SizeColumns();
    else if (!m_fitTimer->isActive())
        m_fitTimer->start(m_fitDelay);
}

bool CListViewEx::IsCellCut(int row, int subItem) const { return IsIndexCut(IndexOf(row, subItem)); }

bool CListViewEx::IsIndexCut(const QModelIndex& index) const {
    if (!index.isValid() || isColumnHidden(index.column()) || m_model->IsGroupHeader(index)) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return itemDelegateForIndex(index)->sizeHint(option, index).width() > visualRect(index).width();
}

void CListViewEx::SizeColumns() {
    std::vector<Ref<ListViewColumn>> columns = GetColumns();
    if (m_followTexts) {
        // Not while the user drags a column's edge: once it is let go.
        if (m_header->Pressed()) {
            m_fitAfterRelease = true;
            return;
        }
        const size_t n = columns.size();
        if (m_cellNeeds.size() != n) {
            m_cellNeeds.assign(n, 0);
            m_measure.assign(n, kMeasureAll);
        }
        m_userWidths.resize(n, -1);
        for (size_t i = 0; i < n; ++i) {
            if (m_measure[i] == kMeasureNone) continue;
            int need = std::max(sizeHintForColumn(static_cast<int>(i)), 0);
            m_cellNeeds[i] = m_measure[i] == kMeasureGrow ? std::max(m_cellNeeds[i], need) : need;
            m_measure[i] = kMeasureNone;
        }
        // The user's widths first; the other columns share the room left.
        int room = viewport()->width();
        std::vector<int> needs, least, floor, last, share;
        std::vector<float> fractions;
        for (size_t i = 0; i < n; ++i) {
            if (m_userWidths[i] >= 0) {
                room -= m_userWidths[i];
                continue;
            }
            needs.push_back(std::max(m_header->sectionSizeHint(static_cast<int>(i)), m_cellNeeds[i]));
            // A column of figures (not left-aligned) gives up room before
            // the names in the other columns are cut: first its title's (its
            // figures stay whole), then its figures' down to an ellipsis (a
            // cut cell shows its whole text as its tooltip).
            bool figuresColumn = columns[i]->format != LVCFMT_LEFT;
            int ellipsis = std::max(fontMetrics().horizontalAdvance(QString(QChar(0x2026))) + 10,
                                    m_header->minimumSectionSize());
            least.push_back(figuresColumn ? std::min(needs.back(), std::max(m_cellNeeds[i], ellipsis)) : needs.back());
            floor.push_back(figuresColumn ? std::min(least.back(), ellipsis) : least.back());
            // With the first column kept, the other columns of text give up
            // their room next (down to an ellipsis), before the first one
            // is cut.
            last.push_back(i == 0 ? floor.back() : std::min(floor.back(), ellipsis));
            // A first column too long to be kept whole by the others' cuts
            // (a name of 200 characters) is cut first beyond two fifths of
            // the list (the other rows' names stay whole there), so the
            // others keep their texts.
            share.push_back(i == 0 ? std::max(room, 0) * 2 / 5 : -1);
            fractions.push_back(columns[i]->width);
        }
        std::vector<int> fitted =
            m_keepFirstColumn ? FitColumnWidths(needs, fractions, std::max(room, 0), least, floor, last, share)
                              : FitColumnWidths(needs, fractions, std::max(room, 0), least, floor);
        std::vector<int> widths;
        for (size_t i = 0, f = 0; i < n; ++i) widths.push_back(m_userWidths[i] >= 0 ? m_userWidths[i] : fitted[f++]);
        // Widths that come out as they are stay untouched (no repaint).
        bool same = true;
        for (size_t i = 0; i < n; ++i) same = same && columnWidth(static_cast<int>(i)) == widths[i];
        if (same) return;
        m_sizing = true;
        for (size_t i = 0; i < n; ++i) setColumnWidth(static_cast<int>(i), widths[i]);
        m_sizing = false;
        return;
    }
    float width = static_cast<float>(viewport()->width());
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i),
                       static_cast<uint16_t>(std::floor(width * columns[i]->width)));
}

void CListViewEx::HideEmptyGroups() {
    for (int g = 0; g < m_model->GroupCount(); ++g) {
        setFirstColumnSpanned(g, QModelIndex(), true);
        setRowHidden(g, QModelIndex(), m_model->groups[static_cast<size_t>(g)].rows.empty());
    }
    expandAll();
}

void CListViewEx::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    SizeColumns();
}

void CListViewEx::focusInEvent(QFocusEvent* event) {
    OnSetFocus();
    QTreeView::focusInEvent(event);
}

void CListViewEx::focusOutEvent(QFocusEvent* event) {
    OnKillFocus();
    QTreeView::focusOutEvent(event);
}

int CListViewEx::GetItemCount() const { return static_cast<int>(m_model->rows.size()); }

QModelIndex CListViewEx::IndexOf(int row, int subItem) const { return m_model->IndexOfRow(row, subItem); }

int CListViewEx::RowOf(const QModelIndex& index) const { return m_model->RowOf(index); }

int CListViewEx::InsertItem(int index, const TString<wchar_t>& text) {
    int count = GetItemCount();
    int at = index < 0 ? 0 : index > count ? count : index;
    ListViewModel::Row row;
    row.serial = m_model->nextSerial++;
    row.cells.push_back(text);
    // A new row has no group: shown among the rows without one.
    int shownAt = at;
    if (m_model->Grouped()) {
        int before = 0;
        for (int r : m_model->ungrouped)
            if (r < at) ++before;
        shownAt = m_model->GroupCount() + before;
    }
    m_model->BeginInsert(QModelIndex(), shownAt);
    m_model->rows.insert(m_model->rows.begin() + at, row);
    m_model->Rebuild();
    m_model->EndInsert();
    OnInsertItem(at);
    TextsChanged(-1, false);
    return at;
}

void CListViewEx::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount()) return;
    if (m_editing && m_editRow == row) EndEdit(false);
    OnDeleteItem(row);  // the object is still there
    m_model->rows[static_cast<size_t>(row)].object = Ref<Object>();
    auto place = m_model->Place(row);
    m_model->BeginRemove(place.first, place.second);
    m_model->rows.erase(m_model->rows.begin() + row);
    m_model->Rebuild();
    m_model->EndRemove();
    HideEmptyGroups();
    TextsChanged(-1, false);
}

void CListViewEx::DeleteAllItems() {
    while (GetItemCount() > 0) DeleteItem(GetItemCount() - 1);
}

void CListViewEx::SetItemText(int row, int subItem, const TString<wchar_t>& text) {
    if (row < 0 || row >= GetItemCount() || subItem < 0) return;
    std::vector<TString<wchar_t>>& cells = m_model->rows[static_cast<size_t>(row)].cells;
    if (cells.size() <= static_cast<size_t>(subItem)) cells.resize(static_cast<size_t>(subItem) + 1);
    // A poll writes every cell of its rows again: one that keeps its text
    // changes nothing.
    if (cells[static_cast<size_t>(subItem)] == text) return;
    cells[static_cast<size_t>(subItem)] = text;
    QModelIndex index = IndexOf(row, subItem);
    emit m_model->dataChanged(index, index);
    TextsChanged(subItem, true);
}

bool CListViewEx::SetItemWithTimeout(int row, int subItem, const TString<wchar_t>& text) {
    // The call owns a copy of the text; the list is the target, so a list
    // that is gone drops the call.
    TString<wchar_t> copy(text.GetString());
    return SendWithTimeout(this, [this, row, subItem, copy] { SetItemText(row, subItem, copy); }, 100);
}

TString<wchar_t> CListViewEx::GetItemText(int row, int subItem) const {
    if (row < 0 || row >= GetItemCount() || subItem < 0) return TString<wchar_t>();
    const std::vector<TString<wchar_t>>& cells = m_model->rows[static_cast<size_t>(row)].cells;
    return static_cast<size_t>(subItem) < cells.size() ? cells[static_cast<size_t>(subItem)] : TString<wchar_t>();
}

Object* CListViewEx::GetItemData(int row) const {
    if (row < 0 || row >= GetItemCount()) return nullptr;
    return m_model->rows[static_cast<size_t>(row)].object.Get();
}

void CListViewEx::SetItemObject(int row, Object* object) {
    if (row < 0 || row >= GetItemCount()) return;
    m_model->rows[static_cast<size_t>(row)].object = object;  // adds first, then releases
}

void CListViewEx::SetItemImage(int row, int image) {
    if (row < 0 || row >= GetItemCount()) return;
    if (m_model->rows[static_cast<size_t>(row)].image == image) return;
    m_model->rows[static_cast<size_t>(row)].image = image;
    QModelIndex index = IndexOf(row, 0);
    emit m_model->dataChanged(index, index);
    TextsChanged(0, true);
}

void CListViewEx::SetItemGroup(int row, int groupId) {
    if (row < 0 || row >= GetItemCount()) return;
    m_model->Relayout([&] { m_model->rows[static_cast<size_t>(row)].group = groupId; });
    HideEmptyGroups();
}

void CListViewEx::SetCheckBoxes(bool on) {
    m_model->BeginReset();
    m_model->checkBoxes = on;
    m_model->EndReset();
    TextsChanged(0);
}

bool CListViewEx::HasCheckBoxes() const { return m_model->checkBoxes; }

bool CListViewEx::GetCheckState(int row) const {
    if (row < 0 || row >= GetItemCount()) return false;
    return m_model->rows[static_cast<size_t>(row)].check == 2;
}

void CListViewEx::SetCheckState(int row, bool checked) {
    QModelIndex index = IndexOf(row, 0);
    if (!index.isValid()) return;
    m_model->setData(index, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

int CListViewEx::GetItemGroup(int row) const {
    if (row < 0 || row >= GetItemCount()) return -1;
    return m_model->rows[static_cast<size_t>(row)].group;
}

void CListViewEx::SetItemState(int row, unsigned state, unsigned mask) {
    QModelIndex index = IndexOf(row, 0);
    if (!index.isValid()) return;
    if ((mask & LVIS_STATEIMAGEMASK) && m_model->checkBoxes && (state & LVIS_STATEIMAGEMASK))
        SetCheckState(row, (state & LVIS_STATEIMAGEMASK) == LVIS_CHECKED);
    if (mask & LVIS_SELECTED)
        selectionModel()->select(index, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select
                                                                 : QItemSelectionModel::Deselect) |
                                            QItemSelectionModel::Rows);
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

unsigned CListViewEx::GetItemState(int row) const {
    QModelIndex index = IndexOf(row, 0);
    if (!index.isValid()) return 0;
    unsigned state = 0;
    if (selectionModel()->isSelected(index)) state |= LVIS_SELECTED;
    if (RowOf(currentIndex()) == row) state |= LVIS_FOCUSED;
    if (m_model->checkBoxes) state |= GetCheckState(row) ? LVIS_CHECKED : LVIS_UNCHECKED;
    return state;
}

CListViewEx::Item CListViewEx::GetItem(int row, unsigned mask) const {
    Item item;
    item.row = row;
    item.mask = mask;
    if (row < 0 || row >= GetItemCount()) return item;
    const ListViewModel::Row& r = m_model->rows[static_cast<size_t>(row)];
    if (mask & LVIF_TEXT) item.text = GetItemText(row, 0);
    if (mask & LVIF_IMAGE) item.image = r.image;
    if (mask & LVIF_STATE) item.state = GetItemState(row);
    if (mask & LVIF_PARAM) item.object = r.object;
    item.groupId = r.group;
    for (int c = 1; c < m_model->columnCount(QModelIndex()); ++c) {
        Item cell;
        cell.row = row;
        cell.subItem = c;
        cell.mask = mask;
        if (mask & LVIF_TEXT) cell.text = GetItemText(row, c);
        item.subItems.push_back(cell);
    }
    return item;
}

std::vector<int> CListViewEx::GetSelectedItems() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
        int row = RowOf(index);
        if (row >= 0) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CListViewEx::HitTest(const QPoint& viewportPoint, int* subItem) const {
    QModelIndex index = indexAt(viewportPoint);
    if (subItem) *subItem = index.isValid() ? index.column() : -1;
    return RowOf(index);
}

QRect CListViewEx::GetSubItemRect(int row, int subItem) const { return visualRect(IndexOf(row, subItem)); }

// ---- sorting ----

int CListViewEx::CompareItems(const std::vector<ListViewSortInfo>& order, int first, int second) {
    if (order.empty() || !GetItemData(first) || !GetItemData(second)) return 0;
    return CompareRows(order, first, second, [this](int row, int column) { return GetItemText(row, column); });
}

int CListViewEx::OnColumnClick(int column) {
    return OnColumnClick(column, (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
}

int CListViewEx::OnColumnClick(int column, bool ctrl) {
    if (HandleColumnClick(column)) return 1;
    ColumnClickResult result = ApplyColumnClick(m_sortOrder, column, ctrl);
    m_header->SetArrows(result.arrows);
    m_sortOrder = result.order;
    if (m_editing) EndEdit(CommitOnKillFocus());
    SortItems();
    m_selectedColumn = result.selectedColumn;
    m_model->selectedColumn = m_selectedColumn;
    viewport()->update();
    return 0;
}

void CListViewEx::SortItems() {
    std::vector<int> order(static_cast<size_t>(GetItemCount()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    StableMergeSort(order, [this](int a, int b) { return CompareItems(m_sortOrder, a, b); });
    m_model->Relayout([&] {
        std::vector<ListViewModel::Row> sorted;
        sorted.reserve(order.size());
        for (int i : order) sorted.push_back(m_model->rows[static_cast<size_t>(i)]);
        m_model->rows.swap(sorted);
    });
}

// ---- the cell editor ----

void CListViewEx::ClickRule(const QModelIndex& index) {
    int row = RowOf(index);
    int subItem = index.isValid() ? index.column() : 0;
    if (OnItemClick(GetItem(row)) || !m_editLabels) return;
    LastClick& last = TheLastClick();
    TString<wchar_t> text = GetItemText(row, subItem);
    std::vector<int> selected = GetSelectedItems();
    if (row >= 0 && row == last.row && subItem == last.subItem && text == last.text && selected.size() == 1 &&
        selected[0] == row)
        BeginEdit(row, subItem);
    last.text = text;
    last.row = row;
    last.subItem = subItem;
}

void CListViewEx::BeginEdit(int row, int subItem) {
    m_editRow = row;
    m_editSubItem = subItem;
    TString<wchar_t> text = GetItemText(row, subItem);
    if (text.GetLength() > static_cast<uint32_t>(kEditorChars)) text = text.Left(kEditorChars);
    if (m_editor) {
        // Another cell's editor closes without storing its text.
        m_editing = false;
        QLineEdit* open = m_editor;
        m_editor = nullptr;
        closeEditor(open, QAbstractItemDelegate::NoHint);
    }
    if (!CanEditItem(row, subItem, text)) return;
    QModelIndex index = IndexOf(row, subItem);
    if (!index.isValid()) return;
    m_editOriginal = text;
    scrollTo(index);
    if (!QTreeView::edit(index, AllEditTriggers, nullptr) || !m_editor) return;
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->selectAll();
    m_editing = true;
}

void CListViewEx::EndEdit(bool commit) {
    if (!m_editor || !m_editing) return;
    m_editing = false;  // a focus change from here on closes nothing again
    QLineEdit* editor = m_editor;
    if (commit) {
        TString<wchar_t> text = FromQString(editor->text().left(kEditorChars));
        if (OnEndEdit(m_editRow, m_editSubItem, text)) SetItemText(m_editRow, m_editSubItem, text);
    }
    if (m_editor == editor) {
        m_editor = nullptr;
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void CListViewEx::FocusList() {
    setFocus(Qt::OtherFocusReason);
    // In a window that is not active no focus event comes: the edit ends
    // here as the loss of focus would have ended it.
    if (m_editing) EndEdit(CommitOnKillFocus());
}

void CListViewEx::scrollContentsBy(int dx, int dy) {
    // The start of a scroll moves the focus to the list, which ends an edit.
    if (m_editing && (dx || dy)) FocusList();
    QTreeView::scrollContentsBy(dx, dy);
}

QModelIndex CListViewEx::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex current = currentIndex();
    QModelIndex next = QTreeView::moveCursor(action, modifiers);
    if (!m_model->IsGroupHeader(next)) return next;
    // A group header row is no stop: the move goes on to the next row in
    // its direction, or, at an end, back to the nearest row; left and right
    // stay on the row.
    if (action == MoveLeft || action == MoveRight) return current;
    bool up = action == MoveUp || action == MovePrevious || action == MovePageUp;
    int column = current.isValid() ? current.column() : 0;
    for (int pass = 0; pass < 2; ++pass, up = !up) {
        for (QModelIndex at = next; at.isValid(); at = up ? indexAbove(at) : indexBelow(at)) {
            if (!m_model->IsGroupHeader(at)) return at.siblingAtColumn(column);
        }
    }
    return current;
}

QPoint CListViewEx::ContextMenuPoint() const { return m_keyboardMenu ? m_keyboardMenuAt : QCursor::pos(); }

void CListViewEx::contextMenuEvent(QContextMenuEvent* event) {
    // A right click has its menu from the button's release, the keyboard's
    // request from its key (keyPressEvent): the window system's own event
    // for the Menu key would open it a second time.
    if (event->reason() == QContextMenuEvent::Mouse) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    event->accept();
}

void CListViewEx::keyPressEvent(QKeyEvent* event) {
    bool menuKey = event->key() == Qt::Key_Menu && !(event->modifiers() & ~Qt::KeypadModifier);
    bool shiftF10 = event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
    if (!menuKey && !shiftF10) {
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
    OpenRowMenuFromKeyboard();
}

void CListViewEx::OpenRowMenuFromKeyboard() {
    int row = RowOf(currentIndex());
    if (row < 0 || !(GetItemState(row) & LVIS_SELECTED)) {
        std::vector<int> selected = GetSelectedItems();
        row = selected.empty() ? -1 : selected.front();
    }
    QRect rect = row >= 0 ? visualRect(IndexOf(row, 0)) : QRect();
    m_keyboardMenuAt = viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
    m_keyboardMenu = true;
    OnItemRClick(GetItem(row));
    m_keyboardMenu = false;
}

void CListViewEx::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) OnItemRClick(GetItem(HitTest(event->position().toPoint())));
}

bool CListViewEx::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int subItem = -1;
        int row = HitTest(help->pos(), &subItem);
        TString<wchar_t> tip;
        bool shown = row >= 0 && OnGetInfoTip(row, subItem, tip);
        // A cut cell shows its whole text.
        if (!shown && row >= 0 && IsCellCut(row, subItem)) {
            tip = GetItemText(row, subItem);
            shown = !tip.IsEmpty();
        }
        if (shown)
            QToolTip::showText(help->globalPos(), ToQString(tip), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    bool handled = QTreeView::viewportEvent(event);
    // The viewport narrows when a scroll bar comes up: the columns follow.
    if (event->type() == QEvent::Resize) SizeColumns();
    return handled;
}
