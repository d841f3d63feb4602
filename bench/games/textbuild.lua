-- Text built one character at a time: each round a 64-letter line from character codes and a
-- score label from a number, then a rolling checksum over the line's characters.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(40000, function(rounds)
  local h = 0
  for r = 0, rounds - 1 do
    local s = ""
    for i = 0, 63 do s = s .. string.char(97 + (i * 7 + r) % 26) end
    for i = 1, #s do h = (h * 31 + s:byte(i)) % 1000003 end
    local label = "score: " .. tostring(r * 37)
    h = (h + #label) % 1000003
  end
  return h
end)
