#pragma once

class HubController;
class PrivateMessageController;

// For scripts/screenshots: as soon as the visible hub tab has logged in,
// says hello in its public chat, selects another user and opens a private
// conversation with that user, so that the hubs window and the private
// messages window are pictured in use. Gives up quietly after a while when
// no hub tab logs in. Neither controller is owned; both must outlive the
// scene (about two seconds).
void stageHubScreenshotScene(HubController* hubs, PrivateMessageController* messages);
