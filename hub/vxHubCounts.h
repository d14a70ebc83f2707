#pragma once

// How many hubs this program is logged into, by our status on each: the
// "H:" field of the client tag. Every hub connection moves itself between
// the statuses as its login goes, so the counts are always those of now.
class vxHubCounts {
 public:
  enum Status { notLoggedIn, normal, registered, hubOperator, statusCount };

  // One connection went from one status to another.
  static void move(Status from, Status to);
  static int count(Status status);
  // "normal/registered/operator", e.g. "1/0/0". A new text.
  static char* asTagField();
};
