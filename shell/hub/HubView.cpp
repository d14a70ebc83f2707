/*
 * Builds the two panes of a hub tab, chat on the left and a filter field above the user table on
 * the right, and passes messages and the handler on to the chat view. It holds no list logic: the
 * tab fills the table and listens to the filter through the accessors.
 */
#include "HubView.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "ChatView.h"

// The widgets start without a parent; adding them to the layout and the splitter gives them one,
// which then deletes them.
HubView::HubView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      chatView_(new ChatView(0)),
      userView_(new QTableView),
      userFilter_(new QLineEdit) {
  setObjectName("hubView");
  userView_->setObjectName("userView");
  userView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  userView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  userView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows can be selected at once, although the tab's actions take a single one.
  userView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  userView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  userView_->setShowGrid(false);
  userView_->setWordWrap(false);
  // Rows of one height, so that a list of many thousand users costs nothing
  // to lay out.
  userView_->verticalHeader()->hide();
  userView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  userView_->verticalHeader()->setDefaultSectionSize(18);
  userView_->horizontalHeader()->setSectionsMovable(true);
  userView_->horizontalHeader()->setHighlightSections(false);
  userView_->horizontalHeader()->setStretchLastSection(false);

  userFilter_->setObjectName("txtUserFilter");
  userFilter_->setPlaceholderText("Filter users");
  userFilter_->setClearButtonEnabled(true);
  QWidget* users = new QWidget;
  users->setObjectName("userPane");
  QVBoxLayout* column = new QVBoxLayout(users);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(userFilter_);
  column->addWidget(userView_, 1);

  addWidget(chatView_);
  addWidget(users);
  setChildrenCollapsible(false);
  // The indexes follow the order of the addWidget calls: 0 is the chat, 1 the user pane.
  setStretchFactor(0, 1);
  setStretchFactor(1, 0);
  chatView_->setMinimumWidth(40);
  users->setMinimumWidth(60);
  setSizes({600, kUserListWidth});
  setContentsMargins(14, 14, 14, 14);
}

void HubView::postMessage(const char* text) { chatView_->postMessage(text); }

void HubView::setTarget(ChatViewHandler* target) { chatView_->setTarget(target); }
