-- A table filled one element past its end at a time, a pass that adds to every element in
-- place, then summed.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local a = {}
  for i = 0, n - 1 do a[#a + 1] = (i * 7) % 1000 end
  for i = 0, n - 1 do a[i + 1] = a[i + 1] + i % 3 end
  local sum = 0
  for i = 1, #a do sum = sum + a[i] end
  return sum
end)
