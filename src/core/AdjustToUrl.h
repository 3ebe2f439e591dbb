#pragma once
// Brings a composed download address into URL form, in place: every backslash becomes
// "/", a "/." segment is dropped, a "/.." segment removes the segment before it.
// Nothing else changes ("//" and names such as ".b" stay).

void AdjustToUrl(char16_t* szUrl);
