-- Nested counting loops: integer arithmetic on one accumulator, real arithmetic on another.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local acc, accd = 0, 0.0
  for _ = 0, 9 do
    for j = 0, n - 1 do
      acc = acc + (j * 3) % 256
      accd = accd * 1.0000001 + 0.5
    end
  end
  return acc + math.floor(accd)
end)
