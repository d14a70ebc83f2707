#pragma once

#include "kovEventRaiser.h"
#include "vxSearchListener.h"

// Makes the search listener a raiser of the main tick and forwards its
// results to the search window's controller, which the shell sets once its
// window exists. Both programs use it; the desktop's target forwards to
// mapBackSearchResult.
class brdgSearchListener : public kovEventRaiser, public vxSearchListener::EventHandler {
 public:
  // The shell's side of the bridge.
  class Target {
   public:
    virtual void mapBackSearchResult(vxMessage* result) = 0;
    virtual ~Target() = default;
  };

  // Creates the listener, which binds from the settings.
  brdgSearchListener();
  // Destroys the listener.
  ~brdgSearchListener() override;
  brdgSearchListener(const brdgSearchListener&) = delete;
  brdgSearchListener& operator=(const brdgSearchListener&) = delete;

  int raiseEvent() override;
  void searchResult(vxMessage* result) override;

  // Not owned; null stops the forwarding.
  void setTarget(Target* newTarget) { target = newTarget; }
  // Rebinds after the settings changed.
  void settingsDidUpdate();
  vxSearchListener* getListener() { return listener; }

 private:
  Target* target = nullptr;
  vxSearchListener* listener;
};
