-- Text scanned as a game scans its dialogue lines: each round a line is made from a pattern and
-- the round number, upper-cased, a word found and cut out, a word replaced everywhere, and its
-- vowels counted one character at a time. Returns a checksum of the positions, lengths and
-- counts.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200000, function(n)
  local check = 0
  for k = 0, n - 1 do
    local line = "the guard at gate " .. tostring(k % 97) .. " says: open the gate"
    local up = string.upper(line)
    local p = string.find(up, "SAYS", 1, true) or 0
    local word = string.sub(up, p, p + 3)
    local fixed = string.gsub(line, "gate", "door")
    local vowels = 0
    local len = #fixed
    for i = 1, len do
      local c = string.byte(string.sub(fixed, i, i))
      if c == 97 or c == 101 or c == 111 then vowels = vowels + 1 end
    end
    check = check + p + #word + len + vowels
  end
  return check
end)
