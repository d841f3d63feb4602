-- Nested counting loops: integer arithmetic on one accumulator, real arithmetic on another.
local outer, inner = 10, 1000000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local acc, accd = 0, 0.0
  for _ = 0, outer - 1 do
    for j = 0, inner - 1 do
      acc = acc + ((j * 3) & 255)
      accd = accd * 1.0000001 + 0.5
    end
  end
  return acc + accd
end)
