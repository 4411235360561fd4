/*
 * Gives derived pages the layout, the start-up sequence and the row helpers they share. A page's
 * CreateControls builds the group, the list and the buttons, and OnInitDialog then prepares that
 * list, watches it and loads it. The helpers tie a row to its model object by address, so an
 * object that is loaded or edited again lands in the row it already has.
 */
#include "gui/editor/ListPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shell/ListViewEx.h"
#include "gui/shell/core/Prompter.h"

QVBoxLayout* CListPage::PageLayout(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QGroupBox* CListPage::ListGroup(QVBoxLayout* page, const QString& title, int groupId) {
    auto* group = new QGroupBox(title, page->parentWidget());
    if (groupId) group->setObjectName(QString::number(groupId));
    page->addWidget(group);
    return group;
}

QHBoxLayout* CListPage::ButtonRow(QWidget* parent, std::initializer_list<ListButtonSpec> buttons) {
    auto* row = new QHBoxLayout();
    for (const ListButtonSpec& b : buttons) {
        if (b.text)
            row->addWidget(ListButton(parent, b.id, b.text, b.enabled));
        else
            row->addStretch(1);
    }
    return row;
}

void CListPage::FillGroup(QGroupBox* group, QWidget* content, std::initializer_list<ListButtonSpec> buttons) {
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(content, 1);
    inner->addLayout(ButtonRow(group, buttons));
}

// SetPageList must have run by now, because the default InitList dereferences the list.
void CListPage::OnInitDialog() {
    InitList(m_pageList);
    WatchList(m_pageList);
    Load();
}

void CListPage::InitList(CListViewEx* list) { list->InitColumns(); }

int CListPage::FindRow(CListViewEx* list, const Object* object) {
    for (int row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemData(row) == object) return row;
    return -1;
}

// Matching is by address, not by content. A new row holds no object yet, so the caller has to
// attach it with SetItemObject; otherwise the next call for the same object would append a second
// row.
int CListPage::RowFor(CListViewEx* list, const Object* object) {
    int row = FindRow(list, object);
    return row >= 0 ? row : list->InsertItem(list->GetItemCount(), TString<wchar_t>());
}

// Rows without an object keep their place as null, so entry i is always row i.
std::vector<Object*> CListPage::RowObjects(CListViewEx* list) {
    std::vector<Object*> objects;
    for (int row = 0; row < list->GetItemCount(); ++row) objects.push_back(list->GetItemData(row));
    return objects;
}

int CListPage::OnlySelected(CListViewEx* list) {
    std::vector<int> rows = list->GetSelectedItems();
    return rows.size() == 1 ? rows[0] : -1;
}

void CListPage::DeleteSelected(CListViewEx* list) {
    list->DeleteSelectedItems();
    UpdateListButtons(list);
}

bool CListPage::Confirmed(unsigned textId, unsigned captionId, bool destroys) {
    auto* window = dynamic_cast<CWindowEx*>(Window());
    return window && window->MessageBoxId(textId, captionId,
                                          MB_YESNO | MB_ICONQUESTION | (destroys ? MB_DEFBUTTON2 : MB_DEFBUTTON1)) ==
                         IDYES;
}
