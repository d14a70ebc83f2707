#pragma once

#include <functional>

class HubController;
class PrivateMessageController;

// For vexlin-screenshots: as soon as the visible hub tab has logged in and
// shows the hub's users, says hello in its public chat, selects another
// user and opens a private conversation with that user, so that the hubs
// window and the private messages window are pictured in use. Gives up
// quietly when no hub tab opens within a second, or when the open one does
// not log in within a few seconds. Then, staged or not, calls done (when
// given). Neither controller is owned; both must outlive the scene.
void stageHubScreenshotScene(HubController* hubs, PrivateMessageController* messages,
                             std::function<void()> done = {});
