#pragma once

// Base of objects that can describe themselves as text.
class kovSerializeable {
 public:
  kovSerializeable();
  kovSerializeable(const kovSerializeable& other);
  kovSerializeable& operator=(const kovSerializeable& other);

  // A text describing the object, owned by the object. The base gives
  // "kovObject at 0x" and the low 32 bits of the object's address.
  virtual const char* toString() const;
  virtual ~kovSerializeable() = default;

 private:
  void describeSelf();

  char objectText[30];
};
