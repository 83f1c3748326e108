// The page's texts a script sends back must cross to us in one reply, and a page can make any of
// them any length. Given to a script as an argument: `textBudget(limit)` makes a cutter that
// hands back as much of each text as the limit has left for all of them together, never half of
// a character (the page counts in UTF-16 units).
function textBudget(limit) {
  let left = limit;
  return (t) => {
    let n = Math.min(t.length, left);
    const c = t.charCodeAt(n - 1);
    if (n < t.length && c >= 0xd800 && c <= 0xdbff) n--;
    left -= n;
    return t.slice(0, n);
  };
}
