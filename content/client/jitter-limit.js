"use strict";
// The limiter on the mix: calls are summed, and a few loud ones at once would pass full scale
// and clip. Below its threshold it passes the sound unchanged (only delayed by its look-ahead);
// above, its gain comes down over the look-ahead before the peak leaves (fast attack), and back
// up within 80 ms (release). A last per-sample bound keeps every sample within the
// threshold whatever the smoothing did.
//
// Gives the other scripts: JitterLimiter.
// Takes from them: jitter.js JITTER.

class JitterLimiter {
  constructor(rate) {
    this.threshold = JITTER.LIMIT_THRESHOLD;
    this.delay = Math.max(1, Math.round(JITTER.LIMIT_LOOKAHEAD_MS * rate / 1000)); // samples
    this.attack = 1 - Math.exp(-1 / (JITTER.LIMIT_ATTACK_MS * rate / 1000));
    this.release = 1 / (JITTER.LIMIT_RELEASE_MS * rate / 1000); // gain per sample, back to 1 from 0 in that long
    this.ring = new Float32Array(this.delay); // the look-ahead: samples not yet sent out
    this.at = 0;
    this.gain = 1;
    this.peak = 0; // largest magnitude in the ring,
    this.peakAge = 0; // entered this many samples ago
  }

  // Limits out[0 .. count) in place (out comes back `delay` samples later).
  process(out, count) {
    const ring = this.ring;
    const size = this.delay;
    const threshold = this.threshold;
    for (let i = 0; i < count; i++) {
      const x = out[i];
      const leaving = ring[this.at];
      ring[this.at] = x;
      this.at = this.at + 1 === size ? 0 : this.at + 1;
      const magnitude = Math.abs(x);
      if (magnitude >= this.peak) {
        this.peak = magnitude;
        this.peakAge = 0;
      } else if (++this.peakAge >= size) {
        // The peak has left the look-ahead: the largest of what is left.
        let peak = 0;
        let age = 0;
        for (let k = 0; k < size; k++) {
          const m = Math.abs(ring[(this.at + k) % size]);
          if (m >= peak) { peak = m; age = size - 1 - k; }
        }
        this.peak = peak;
        this.peakAge = age;
      }
      const wanted = this.peak > threshold ? threshold / this.peak : 1;
      // Down exponentially and fast, up in a straight line, so that it ends exactly transparent.
      if (wanted < this.gain) this.gain += (wanted - this.gain) * this.attack;
      else this.gain = Math.min(wanted, this.gain + this.release);
      let y = leaving * this.gain;
      if (y > threshold) y = threshold;
      else if (y < -threshold) y = -threshold;
      out[i] = y;
    }
  }
}
