#pragma once
// Everything a translation unit needs to convert bound records: the member-list macros
// (JsonRegister.h), the conversion rules (JsonHandlerPrivate.h) and the whole-document entry points
// (Maker.h). Record headers include only "JsonMaker/JsonRegister.h".

#include "JsonMaker/JsonRegister.h"
#include "JsonMaker/JsonHandlerPrivate.h"
#include "JsonMaker/Maker.h"
