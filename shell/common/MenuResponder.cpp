#include "MenuResponder.h"

#include <QHash>
#include <QObject>
#include <QWidget>

namespace {

QHash<QWidget*, MenuResponder*>& responders() {
  static QHash<QWidget*, MenuResponder*> table;
  return table;
}

}  // namespace

void setMenuResponder(QWidget* window, MenuResponder* responder) {
  if (window == nullptr) return;
  bool known = responders().contains(window);
  if (responder == nullptr) {
    responders().remove(window);
    return;
  }
  responders().insert(window, responder);
  if (!known) {
    QObject::connect(window, &QObject::destroyed, [window] { responders().remove(window); });
  }
}

MenuResponder* menuResponderFor(QWidget* widget) {
  // A dialog or sheet of a window passes its commands to that window.
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    QWidget* window = w->window();
    MenuResponder* responder = responders().value(window, nullptr);
    if (responder != nullptr) return responder;
    w = window;
  }
  return nullptr;
}
