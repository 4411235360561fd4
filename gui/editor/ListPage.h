// The editor's list pages: a group box filling the page, holding a list (or
// tabs of lists) above a row of list buttons. The page watches its list (the
// buttons follow the selection, see CPropertyPage::WatchList) and loads once
// the list is ready. Rows hold the model's objects; the page finds an
// object's row, and asks before it changes what cannot be undone.
//
// User-interface thread only.
#pragma once

#include <QGroupBox>
#include <initializer_list>
#include <vector>

#include "gui/editor/PropertyPage.h"
#include "gui/shell/ListViewEx.h"

class QHBoxLayout;
class QVBoxLayout;

// A button of a list page's row: its control id, its text and whether it is
// enabled while nothing is selected. kListStretch stands where the row's
// free space goes.
struct ListButtonSpec {
    int id;
    const char* text;
    bool enabled;
};
constexpr ListButtonSpec kListStretch = {0, nullptr, false};

class CListPage : public CPropertyPage {
    KV_DECLARE_CLASS(CListPage, CPropertyPage)
public:
    using CPropertyPage::CPropertyPage;

protected:
    // The window's layout, without margins: the group box goes in it (and
    // the buttons too, on a page that puts them under the group).
    static QVBoxLayout* PageLayout(QWidget* window);
    // A group box titled title in the page's layout, named by groupId
    // unless it is 0.
    static QGroupBox* ListGroup(QVBoxLayout* page, const QString& title, int groupId = 0);
    // The buttons, each named by its id (so the list map finds it), never
    // the dialog's default, in a row with the free space where the specs
    // say.
    static QHBoxLayout* ButtonRow(QWidget* parent, std::initializer_list<ListButtonSpec> buttons);
    // Puts content (the list, or the tabs that hold the lists) in the group,
    // with the row of buttons under it.
    static void FillGroup(QGroupBox* group, QWidget* content, std::initializer_list<ListButtonSpec> buttons);

    // The whole page of one list: a group box titled title filling the
    // window, the list (of class L, named by listId) in it, the buttons
    // under the list. The list becomes the page's list.
    template <class L>
    L* CreateList(QWidget* window, const QString& title, int listId, std::initializer_list<ListButtonSpec> buttons) {
        QGroupBox* group = ListGroup(PageLayout(window), title);
        L* list = new L(group);
        list->setObjectName(QString::number(listId));
        FillGroup(group, list, buttons);
        SetPageList(list);
        return list;
    }
    // The list that OnInitDialog readies, watches and loads.
    void SetPageList(CListViewEx* list) { m_pageList = list; }

    // Readies the page's list (InitList), watches it, then loads.
    void OnInitDialog() override;
    // What the list needs before its rows come: its columns, by default.
    virtual void InitList(CListViewEx* list);

    // The first row holding object, -1 when none.
    static int FindRow(CListViewEx* list, const Object* object);
    // The row holding object, else a new row (empty texts) at the end.
    static int RowFor(CListViewEx* list, const Object* object);
    // The objects of the list's rows, in row order.
    static std::vector<Object*> RowObjects(CListViewEx* list);
    // The object of the row as a T, empty when it is none.
    template <class T>
    static Ref<T> RowObject(CListViewEx* list, int row) {
        return Ref<T>::CastFrom(Ref<Object>(list->GetItemData(row)));
    }
    // The selected row when exactly one is selected, else -1.
    static int OnlySelected(CListViewEx* list);
    // Deletes the selected rows; the buttons follow.
    void DeleteSelected(CListViewEx* list);
    // Asks the question of the string ids (Yes or No); true for Yes. No
    // without a page window. A question whose Yes destroys (deletes rows)
    // has No as its default button: Return alone keeps them.
    bool Confirmed(unsigned textId, unsigned captionId, bool destroys);

private:
    CListViewEx* m_pageList = nullptr;
};
