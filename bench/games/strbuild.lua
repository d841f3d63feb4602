-- Text built by concatenation: lines a letter at a time with a number every ten letters, each
-- line added to the text with a line end every fifty letters; then walked a character at a
-- time: a hash of the codes and a count of the vowels.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(300000, function(n)
  local s, line = "", ""
  for i = 0, n - 1 do
    line = line .. string.char(97 + (i * 7) % 26)
    if i % 10 == 9 then line = line .. tostring(i % 100) end
    if i % 50 == 49 then s = s .. line .. "\n"; line = "" end
  end
  local h, vowels = 0, 0
  local p = 1
  while p <= #s do
    local c = s:sub(p, p)
    h = (h * 31 + c:byte()) % 1000003
    if c == "a" or c == "e" or c == "i" or c == "o" or c == "u" then vowels = vowels + 1 end
    p = p + 1
  end
  return h * 1000 + (vowels + #s) % 1000
end)
