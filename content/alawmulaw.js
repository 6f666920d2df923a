"use strict";
// G.711 A-law and mu-law codec. (Being written.)
