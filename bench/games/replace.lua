-- Search and replace by hand: every "cat" in a line of words becomes "doge", the line built one
-- piece at a time; over many rounds, the lengths of the results and the replacements counted.
local words = { "the", "cat", "sat", "on", "a", "mat", "concatenate", "scatter", "dog" }
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(4000, function(rounds)
  local seed = 3
  local line = ""
  for _ = 1, 40 do
    seed = (seed * 16807) % 2147483647
    line = line .. words[seed % 9 + 1] .. " "
  end
  local total = 0
  for r = 1, rounds do
    local out, count = "", 0
    local i, len = 1, #line
    while i <= len do
      if line:sub(i, i + 2) == "cat" then
        out = out .. "doge"
        count = count + 1
        i = i + 3
      else
        out = out .. line:sub(i, i)
        i = i + 1
      end
    end
    total = total + #out + count * (r % 3)
  end
  return total
end)
