-- A tiny stack machine of the kind a game embeds for scripted behaviour: its program is an
-- array of op codes with inline operands (push a constant, load and store a register, arithmetic,
-- a comparison, conditional and plain jumps, halt), run by a loop with a chain of tests on the
-- op code and a value stack in an array. The program loops twenty times over a register-mixing
-- sum of its input; it is run once for each input 1..n and the results are folded into a checksum.
local function run(code, x)
  local regs = { [0] = x, 0, 0, 0 }
  local stack = {}
  for i = 0, 15 do stack[i] = 0 end
  local sp, pc = 0, 0
  while pc >= 0 do
    local op = code[pc]
    pc = pc + 1
    if op == 0 then
      stack[sp] = code[pc]; sp = sp + 1; pc = pc + 1
    elseif op == 1 then
      stack[sp] = regs[code[pc]]; sp = sp + 1; pc = pc + 1
    elseif op == 2 then
      sp = sp - 1; regs[code[pc]] = stack[sp]; pc = pc + 1
    elseif op == 3 then
      sp = sp - 1; stack[sp - 1] = stack[sp - 1] + stack[sp]
    elseif op == 4 then
      sp = sp - 1; stack[sp - 1] = stack[sp - 1] - stack[sp]
    elseif op == 5 then
      sp = sp - 1; stack[sp - 1] = stack[sp - 1] * stack[sp]
    elseif op == 6 then
      sp = sp - 1; stack[sp - 1] = stack[sp - 1] % stack[sp]
    elseif op == 7 then
      sp = sp - 1; stack[sp - 1] = stack[sp - 1] < stack[sp]
    elseif op == 8 then
      sp = sp - 1
      if not stack[sp] then pc = code[pc] else pc = pc + 1 end
    elseif op == 9 then
      pc = code[pc]
    elseif op == 10 then
      pc = -1
    end
  end
  return stack[sp - 1]
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(100000, function(n)
  local code = { [0] = 0, 0, 2, 1, 0, 0, 2, 2, 1, 2, 0, 20, 7, 8, 43, 1, 1, 0, 31, 5, 1, 2, 1, 0, 5,
                 1, 2, 4, 3, 0, 1000003, 6, 2, 1, 1, 2, 0, 1, 3, 2, 2, 9, 8, 1, 1, 10 }
  local total = 0
  for k = 1, n do total = (total * 7 + run(code, k)) % 1000000007 end
  return total
end)
