/*
 * Private to the text codecs (KQBase32, KQBase64): the value of each
 * character in an alphabet, kNotInAlphabet for every other character.
 *
 * Built at compile time; safe from any thread.
 */
#ifndef KQREVERSEALPHABET_H
#define KQREVERSEALPHABET_H

class KQReverseAlphabet {
public:
  static constexpr unsigned char kNotInAlphabet = 0xFF;

  // alphabet: at most 255 distinct characters, NUL-terminated.
  constexpr explicit KQReverseAlphabet(const char* alphabet) {
    for (int c = 0; c < kCharValues; ++c) mValue[c] = kNotInAlphabet;
    for (unsigned i = 0; alphabet[i] != 0; ++i) {
      mValue[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
  }

  constexpr unsigned char operator[](char c) const { return mValue[static_cast<unsigned char>(c)]; }

private:
  static constexpr int kCharValues = 256;
  unsigned char mValue[kCharValues] = {};
};

#endif
