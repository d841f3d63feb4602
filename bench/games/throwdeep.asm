; A parser loop over pseudo-random character codes: each code goes to parse_token, which asks
; parse_digit for its value; parse_digit throws a struct for anything but a digit (four codes in
; five), two calls below the try block in the loop, whose catch reads the struct's members.
; Returns a checksum of the values parsed and the errors caught, and the error count.
;   function parse_digit(code, pos) {
;       if (code < 48 || code > 57) throw { code: code, pos: pos, depth: 2 };
;       return code - 48;
;   }
;   function parse_token(code, pos) {
;       var d = parse_digit(code, pos);
;       return d * 3 + 1;
;   }
== qel_Script_parse_digit args=2
    push.v arg #0
    push.i.e 48
    set.i.v lt
    bt bad
    push.v arg #0
    push.i.e 57
    set.i.v gt
    bf digit
bad:
    push.i.e 2
    conv.i.v
    push.s "depth"
    conv.s.v
    push.v arg #1
    push.s "pos"
    conv.s.v
    push.v arg #0
    push.s "code"
    conv.s.v
    call.i @@NewObject@@ 6
    call.i @@throw@@ 1
    popz.v
digit:
    push.v arg #0
    push.i.e 48
    sub.i.v
    ret.v

== qel_Script_parse_token args=2
    push.v arg #1
    push.v arg #0
    call.i qel_Script_parse_digit 2
    pop.v.v local $d$
    push.l.v $d$
    push.i.e 3
    mul.i.v
    push.i.e 1
    add.i.v
    ret.v

;   function main(n) {
;       var seed = 5, sum = 0, errors = 0, bad = 0;
;       for (var i = 0; i < n; i++) {
;           seed = (seed * 16807) % 2147483647;
;           var code = 40 + seed % 50;
;           try {
;               sum += parse_token(code, i);
;           } catch (e) {
;               errors++;
;               bad = (bad + e.code * 7 + e.pos % 13 + e.depth) % 1000003;
;           }
;       }
;       return ((sum * 31 + bad) % 1000003) * 1000 + errors % 1000;
;   }
; The catch block starts at byte 248 of this section (the try hook's first argument).
== qel_Script_main args=1
    push.i.e 5
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $errors$
    push.i.e 0
    pop.v.i local $bad$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 50
    mod.i.v
    push.i.e 40
    add.i.v
    pop.v.v local $code$
    ; try: no finally (-1), the catch at byte 248
    push.i.e -1
    conv.i.v
    push.i 248
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.l.v $i$
    push.l.v $code$
    call.i qel_Script_parse_token 2
    push.l.v $sum$
    add.v.v
    pop.v.v local $sum$
    call.i @@try_unhook@@ 0
    popz.v
    b next
catch:
    call.i @@try_unhook@@ 0
    popz.v
    pop.v.v local $e$
    push.l.v $errors$
    push.i.e 1
    add.i.v
    pop.v.v local $errors$
    ; bad = (bad + e.code * 7 + e.pos % 13 + e.depth) % 1000003: the members read through
    ; the holder, through kind -9 on the stack, and by name as container and key
    push.l.v $bad$
    push.l.v $e$
    push.v holder $code$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $e$
    push.i.e -9
    push.v stack $pos$
    push.i.e 13
    mod.i.v
    add.v.v
    push.s "depth"
    conv.s.v
    push.l.v $e$
    push.v container $depth$
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $bad$
    call.i @@finish_catch@@ 0
    popz.v
next:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $sum$
    push.i.e 31
    mul.i.v
    push.l.v $bad$
    add.v.v
    push.i 1000003
    mod.i.v
    push.i 1000
    mul.i.v
    push.l.v $errors$
    push.i 1000
    mod.i.v
    add.v.v
    ret.v
