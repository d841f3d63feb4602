-- A variadic helper as games write them: it counts its arguments and reads each in a loop, and
-- returns a weighted sum. The main loop calls it with two, three and six arguments every round.
local function weigh(...)
  local args = { ... }
  local acc = 0
  for i = 1, select("#", ...) do
    acc = acc + args[i] * i
  end
  return acc
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local total = 0
  for k = 0, n - 1 do
    total = total + weigh(k, 3)
    total = total + weigh(k % 7, 1, 2)
    total = (total + weigh(1, 2, 3, 4, 5, k % 11)) % 1000000007
  end
  return total
end)
