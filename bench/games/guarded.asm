; Try/catch with throws in a loop: a cell parser throws a string for one kind of bad input and a
; struct with a code for another; the loop around it throws a number itself when a value is too
; large. The catch tells the thrown values apart by their type and counts them. Returns a
; checksum of the good values and of what was caught.
;   function parse_cell(v) {
;       if (v % 13 == 0) throw "bad cell";
;       if (v % 29 == 0) throw { code: v % 7, where: "cell" };
;       return v * 2;
;   }
== qel_Script_parse_cell args=1
    push.v bargs $argument0$
    push.i.e 13
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf not_text
    push.s "bad cell"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
not_text:
    push.v bargs $argument0$
    push.i.e 29
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf good
    push.s "cell"
    conv.s.v
    push.s "where"
    conv.s.v
    push.v bargs $argument0$
    push.i.e 7
    mod.i.v
    push.s "code"
    conv.s.v
    call.i @@NewObject@@ 4
    call.i @@throw@@ 1
    popz.v
good:
    push.v bargs $argument0$
    push.i.e 2
    mul.i.v
    ret.v

;   function main(n) {
;       var ok = 0, bad_text = 0, code_sum = 0, numbers = 0;
;       for (var i = 0; i < n; i++) {
;           try {
;               var v = parse_cell(i % 1000 + 1);
;               if (v > 1900) throw i;
;               ok += v;
;           } catch (e) {
;               if (is_string(e)) bad_text += 1;
;               else if (is_struct(e)) code_sum += e.code;
;               else numbers += e % 10;
;           }
;       }
;       return ok % 1000003 + bad_text * 7 + code_sum * 11 + numbers;
;   }
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $ok$
    push.i.e 0
    pop.v.i local $bad_text$
    push.i.e 0
    pop.v.i local $code_sum$
    push.i.e 0
    pop.v.i local $numbers$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.i.e -1
    conv.i.v
    push.i 248             ; the catch block's offset
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.l.v $i$
    push.i 1000
    mod.i.v
    push.i.e 1
    add.i.v
    call.i qel_Script_parse_cell 1
    pop.v.v local $v$
    push.l.v $v$
    push.i 1900
    set.i.v gt
    bf keep
    push.l.v $i$
    call.i @@throw@@ 1
    popz.v
keep:
    push.l.v $ok$
    push.l.v $v$
    add.v.v
    pop.v.v local $ok$
    call.i @@try_unhook@@ 0
    popz.v
    b next
catch:
    pop.v.v local $e$
    call.i @@try_unhook@@ 0
    popz.v
    push.l.v $e$
    call.i is_string 1
    conv.v.b
    bf not_string
    push.l.v $bad_text$
    push.i.e 1
    add.i.v
    pop.v.v local $bad_text$
    b caught
not_string:
    push.l.v $e$
    call.i is_struct 1
    conv.v.b
    bf not_struct
    push.l.v $code_sum$
    push.l.v $e$
    push.i.e -9
    push.v stack $code$
    add.v.v
    pop.v.v local $code_sum$
    b caught
not_struct:
    push.l.v $numbers$
    push.l.v $e$
    push.i.e 10
    mod.i.v
    add.v.v
    pop.v.v local $numbers$
caught:
    call.i @@finish_catch@@ 0
    popz.v
next:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $ok$
    push.i 1000003
    mod.i.v
    push.l.v $bad_text$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $code_sum$
    push.i.e 11
    mul.i.v
    add.v.v
    push.l.v $numbers$
    add.v.v
    ret.v
