#pragma once

class kovBuffer;

// Cuts the stream of a connection of the newer protocol into lines: each
// message ends with one line feed, with no length before it and no carriage
// return. A bare line feed is a keep-alive and is passed over. A line longer
// than vxAdcMessage::kMaxLineBytes (64 KiB) is not buffered further: the
// reader reports it, so that the owner can end the connection and say why.
// After a SND the bytes that follow are data, which the owner takes from the
// buffer itself before reading lines again.
class vxAdcLineReader {
 public:
  enum class Result {
    line,        // *line holds the next line
    incomplete,  // no whole line yet; the buffer is untouched
    overlong,    // the next line is over the limit; the buffer is untouched
  };

  // Takes the next line from the buffer (consumed with its line feed) into
  // *line, a new text without the line feed, and its length into *length.
  // The line may hold NUL bytes, which the message parser refuses.
  static Result readLine(kovBuffer* buffer, char** line, int* length);
};
