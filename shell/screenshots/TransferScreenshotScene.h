#pragma once

class TranferController;

// For vexlin-screenshots: fills the transfers window with a few sample
// rows (a download and an upload under way, queued files, completed files
// and a refusal message) that live in the window only, so that a first
// launch is pictured in use. The rows go with the controller.
void stageTransferScreenshotScene(TranferController* transfers);
