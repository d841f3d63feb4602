-- The nested counting loop of bench_vm's BM_ArithmeticLoop: integer and real arithmetic on
-- locals. Prints "round <ns per inner round>" (the best of five runs of CPU time).
local inner, outer = 20000, 9
local function run()
  local acc, accd = 0, 0.0
  for o = 0, outer do
    local j = 0
    while j < inner do
      acc = acc + ((j * 3) & 255)
      j = j + 1
      accd = accd * 1.0000001 + 0.5
    end
  end
  return acc, accd
end
local repeats, best = 20, math.huge
for _ = 1, 5 do
  local t0 = os.clock()
  for _ = 1, repeats do run() end
  local t = (os.clock() - t0) / (repeats * (outer + 1) * inner)
  if t < best then best = t end
end
print(string.format("round %.3f", best * 1e9))
